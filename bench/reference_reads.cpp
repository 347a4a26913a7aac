// The reference build's way of reading the image: a stdio stream over the open file, one fread
// per item (each row of pixels is one item) through stdio's own buffer, and fseek for seeks.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <span>

#include "shared/byte_source.h"
#include "shared/image_measure.h"

namespace qor4 {

namespace {

class StdioSource final : public ByteSource {
 public:
  explicit StdioSource(std::FILE* stream) : stream_(stream) {}
  bool read_item(std::span<std::uint8_t> item) override {
    return !item.empty() && std::fread(item.data(), 1, item.size(), stream_) == item.size();
  }
  bool seek_from_start(std::int32_t position) override {
    return position >= 0 && std::fseek(stream_, position, SEEK_SET) == 0;
  }

 private:
  std::FILE* stream_;
};

}  // namespace

// Declared where it is called, in image_measure.cpp, which this build replaces it with.
Measurement measure_with_stdio(int fd, ImageWorkspace& workspace);

Measurement measure_with_stdio(int fd, ImageWorkspace& workspace) {
  // The stream gets its own descriptor: the caller closes `fd` itself.
  std::FILE* const stream = fdopen(dup(fd), "rb");
  if (stream == nullptr) {
    return {ReaderStatus::incomplete, {}};
  }
  StdioSource source(stream);
  const Measurement measured = measure_tiff(source, workspace);
  static_cast<void>(std::fclose(stream));  // NOLINT(cppcoreguidelines-owning-memory): stdio's own
  return measured;
}

}  // namespace qor4
