// Buffered output to a file descriptor: pieces are copied into one large block, and each full
// block is one write, so that a line costs its copies only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace qor4::eval {

inline constexpr std::size_t kOutputBlockSize = std::size_t{1} << 20U;

struct OutputBlock {
  int fd = -1;
  std::vector<char> bytes = std::vector<char>(kOutputBlockSize);
  std::size_t used = 0;
  int error_number = 0;  // errno of the first failed write; nothing is written after it
};

// Writes the block's bytes out; false (and error_number set) when a write fails.
bool flush(OutputBlock& block);

// The piece that does not fit: the block is written out first.
bool append_after_flush(OutputBlock& block, std::string_view piece);

// Adds a piece, writing the block out when it is full; false once a write has failed.
inline bool append(OutputBlock& block, std::string_view piece) {
  if (piece.size() > block.bytes.size() - block.used) {
    return append_after_flush(block, piece);
  }
  std::copy(piece.begin(), piece.end(),
            block.bytes.begin() + static_cast<std::ptrdiff_t>(block.used));
  block.used += piece.size();
  return true;
}

}  // namespace qor4::eval
