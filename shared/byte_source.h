// Where the TIFF reader gets its bytes: whole items read at the current position, and seeks from
// the start. The reader's logic sees nothing else, so it runs the same on a file or on memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qor4 {

class ByteSource {
 public:
  // Fills all of `item` from the current position and moves past what was read. Returns false when
  // the item is empty or arrives short; the bytes that did arrive are then in `item`.
  virtual bool read_item(std::span<std::uint8_t> item) = 0;
  // Moves to `position` bytes from the start. A negative position fails; one past the end does not
  // (the next read then falls short).
  virtual bool seek_from_start(std::int32_t position) = 0;
  // True for a source that holds the file in memory for as long as its items are used, and so
  // can lend them in place instead of copying them.
  [[nodiscard]] virtual bool lends_items() const { return false; }
  // Sets `item` to the next `size` bytes in place and moves past them. False, as read_item, when
  // `size` is 0 or fewer bytes are left; always false when the source does not lend items.
  virtual bool lend_item(std::size_t /*size*/, std::span<const std::uint8_t>& /*item*/) {
    return false;
  }

 protected:
  ByteSource() = default;
  ByteSource(const ByteSource&) = default;
  ByteSource& operator=(const ByteSource&) = default;
  ~ByteSource() = default;
};

// Bytes already in memory (tests, the fuzzer, a mapped file), remembering how far into them a
// read reached. It copies every item, or lends them in place when asked to: the bytes must then
// outlive every use of what was lent (a mapping does; a test's temporary buffer may not).
class MemorySource final : public ByteSource {
 public:
  enum class Items { copied, lent };
  explicit MemorySource(std::span<const std::uint8_t> bytes, Items items = Items::copied)
      : bytes_(bytes), lends_(items == Items::lent) {}
  bool read_item(std::span<std::uint8_t> item) override;
  bool seek_from_start(std::int32_t position) override;
  [[nodiscard]] bool lends_items() const override { return lends_; }
  bool lend_item(std::size_t size, std::span<const std::uint8_t>& item) override;
  [[nodiscard]] std::size_t bytes_reached() const { return reached_; }

 private:
  [[nodiscard]] std::size_t bytes_left() const {
    return position_ < bytes_.size() ? bytes_.size() - position_ : 0;
  }
  void move_past(std::size_t count);

  std::span<const std::uint8_t> bytes_;
  bool lends_;
  std::size_t position_ = 0;
  std::size_t reached_ = 0;
};

// An open file descriptor, read with read(2) and positioned with lseek(2).
class FileSource final : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  bool read_item(std::span<std::uint8_t> item) override;
  bool seek_from_start(std::int32_t position) override;

 private:
  int fd_;
};

// Reads until `buffer` is full, the file ends or a read fails; returns the number of bytes read.
std::size_t read_up_to(int fd, std::span<std::uint8_t> buffer);

}  // namespace qor4
