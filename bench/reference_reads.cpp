// The reference build's way of reading the image: a stdio stream over the open file, one fread
// per item (each row of pixels is one item) through stdio's own buffer, and fseek for seeks.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <span>

#include "byte_source.h"
#include "image_store.h"
#include "status.h"
#include "tiff_reader.h"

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

ReaderStatus load_tiff_reference(int fd, ImageStore& store) {
  // The stream gets its own descriptor: the caller closes `fd` itself.
  std::FILE* const stream = fdopen(dup(fd), "rb");
  if (stream == nullptr) {
    return ReaderStatus::read_failed;
  }
  StdioSource source(stream);
  const ReaderStatus status = load_tiff(source, store);
  static_cast<void>(std::fclose(stream));  // NOLINT(cppcoreguidelines-owning-memory): stdio's own
  return status;
}

}  // namespace qor4
