/*
 * Sends a block's held bytes to its descriptor, then holds the next piece or writes it directly;
 * the first failure's errno stays in the block and stops later writes.
 */
#include "eval/output_block.h"

#include <unistd.h>

#include <cerrno>

#include "shared/sys_io.h"

namespace qor4::eval {

namespace {

bool write_all(OutputBlock& block, const char* data, std::size_t size) {
  if (sys::write_all(block.fd, data, size) != 0) {
    block.error_number = errno;
    return false;
  }
  return true;
}

}  // namespace

bool flush(OutputBlock& block) {
  if (block.error_number != 0) {
    return false;
  }
  const std::size_t size = block.used;
  block.used = 0;
  return write_all(block, block.bytes.data(), size);
}

bool append_after_flush(OutputBlock& block, std::string_view piece) {
  if (!flush(block)) {
    return false;
  }
  // The flush before this keeps the bytes in order; a piece of exactly the block's size is still
  // held.
  if (piece.size() > block.bytes.size()) {
    return write_all(block, piece.data(), piece.size());
  }
  std::copy(piece.begin(), piece.end(), block.bytes.begin());
  block.used = piece.size();
  return true;
}

}  // namespace qor4::eval
