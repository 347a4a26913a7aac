// SHA-256 (FIPS 180-4) of a byte stream, for the run record's inputs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qor4::eval {

// Which rounds compress whole blocks: the CPU's SHA instructions where it has them (x86-64), or
// the portable ones everywhere; the digests are the same.
enum class Sha256Rounds { fastest, portable };

class Sha256 {
 public:
  explicit Sha256(Sha256Rounds rounds = Sha256Rounds::fastest);
  void add(std::string_view bytes);
  // The digest as 64 lowercase hexadecimal digits; the object is not used after.
  std::string finish();

 private:
  void compress(std::string_view block);  // 64 bytes

  std::array<std::uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<char, 64> pending_{};
  std::size_t pending_size_ = 0;
  std::uint64_t length_ = 0;       // bytes added
  bool sha_instructions_ = false;  // whole blocks go through the CPU's SHA instructions
};

}  // namespace qor4::eval
