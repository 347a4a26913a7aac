/*
 * Computes SHA-256 over bytes that arrive in pieces of any length. add() completes a block left
 * pending, compresses the whole blocks that follow directly from the caller's memory, and keeps
 * the rest for the next call; finish() pads through add() and writes the state as hexadecimal.
 * Whole runs of blocks go to the processor's SHA instructions when the constructor found them, and
 * otherwise block by block to the portable rounds, which also take the completed pending block.
 * Both work on the same state, so they can alternate within one message.
 */
#include "eval/sha256.h"

#include <algorithm>
#include <bit>
#include <cstddef>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace qor4::eval {

namespace {

// One constant for each round, in round order; the vector code loads them four at a time, so they
// must stay contiguous.
constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

std::uint32_t byte_at(std::string_view bytes, std::size_t at) {
  // Through unsigned char, because a signed char of 0x80 would widen to 0xffffff80 and overwrite
  // the higher bytes of the word.
  return static_cast<unsigned char>(bytes[at]);
}

// The four bytes from `at`, most significant first.
std::uint32_t big_endian_word(std::string_view bytes, std::size_t at) {
  // The bytes 61 62 63 80 (hexadecimal) give 0x61626380 on any host byte order.
  return (byte_at(bytes, at) << 24U) | (byte_at(bytes, at + 1) << 16U) |
         (byte_at(bytes, at + 2) << 8U) | byte_at(bytes, at + 3);
}

#if defined(__x86_64__)

// The SHA extensions of x86 (every CPU that has them has SSE4.1): CPUID leaf 7, EBX bit 29.
bool has_sha_instructions() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  // The call returns 0 when the processor has no leaf 7, and EBX is then not consulted.
  return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & (1U << 29U)) != 0;
}

// The blocks of `blocks` (a multiple of 64 bytes) compressed into `state` with the SHA
// extensions: the same function as the portable rounds, four rounds an instruction pair. The
// state is held as ABEF and CDGH, as the instructions take it; the message schedule in four
// vectors of four words, each new one made from the four before.
__attribute__((target("sha,sse4.1"))) void compress_with_sha_instructions(
    std::array<std::uint32_t, 8>& state, std::string_view blocks) {
  // Reverses the bytes within each 32-bit lane, turning the message's big-endian words into the
  // host's little-endian ones.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the intrinsics' types
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data()));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data() + 4));
  // Vector names read from the highest lane to the lowest: loading a, b, c, d from memory gives
  // dcba. The two shuffles put the halves in the order that the align and the blend need to pair
  // a, b with e, f and c, d with g, h.
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; blocks.size() >= 64; blocks.remove_prefix(64)) {
    // Kept because each block's result is added to the state it started from.
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    // A plain array: std::array would drop the vector type's alignment attributes.
    __m128i schedule[4] = {};  // NOLINT(cppcoreguidelines-avoid-c-arrays,modernize-avoid-c-arrays)
    // Each group does four rounds, and schedule[group % 4] holds its message words. Groups 0 to 3
    // load them from the block; later groups find them already computed in place by the steps
    // below.
    for (std::size_t group = 0; group < 16; ++group) {
      __m128i& words = schedule[group % 4];
      if (group < 4) {
        words = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks.data() + 16 * group)),
            byte_swap);
      }
      __m128i message = _mm_add_epi32(
          words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound.data() + 4 * group)));
      // Does two rounds with the low two words of `message`. The result is the new ABEF held in
      // `cdgh`, while the old `abef` now serves as CDGH; the second call below swaps the roles
      // back, so both names are right again after four rounds.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
      // Finishes the next group's words. At group 3, schedule[0] already holds words 0 to 3 with
      // their first sigma added; this adds words 9 to 12, cut from two neighbouring vectors, and
      // then the second sigma. Group 14 makes words 60 to 63, the last ones needed.
      if (group >= 3 && group <= 14) {
        __m128i& next = schedule[(group + 1) % 4];
        next = _mm_sha256msg2_epu32(
            _mm_add_epi32(next, _mm_alignr_epi8(words, schedule[(group + 3) % 4], 4)), words);
      }
      // Brings the upper two words down, where the round instruction reads them.
      message = _mm_shuffle_epi32(message, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
      // Starts the vector that will be finished two groups later. It must follow the step above,
      // which at group 3 still reads words 9 to 11 from schedule[2] before this overwrites it.
      // Group 12 starts the last vector.
      if (group >= 1 && group <= 12) {
        __m128i& later = schedule[(group + 3) % 4];
        later = _mm_sha256msg1_epu32(later, words);
      }
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }
  // Undoes the regrouping, so that state_ is again a to h in memory order and the portable rounds
  // or finish() can go on from it.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data() + 4), hgfe);
  // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
}

#endif

}  // namespace

namespace {

bool takes_sha_instructions(Sha256Rounds rounds) {
#if defined(__x86_64__)
  return rounds == Sha256Rounds::fastest && has_sha_instructions();
#else
  // Keeps the parameter used where the vector path is not built.
  static_cast<void>(rounds);
  return false;
#endif
}

}  // namespace

// The processor is asked once per object, not for each add().
Sha256::Sha256(Sha256Rounds rounds) : sha_instructions_(takes_sha_instructions(rounds)) {}

void Sha256::compress(std::string_view block) {
  std::array<std::uint32_t, 64> w{};
  for (std::size_t i = 0; i < 16; ++i) {
    w.at(i) = big_endian_word(block, 4 * i);
  }
  // Each further word mixes those 16, 15, 7 and 2 places back, so the order is ascending. Sums
  // wrap modulo 2^32, as unsigned arithmetic does and the algorithm requires.
  for (std::size_t i = 16; i < 64; ++i) {
    const std::uint32_t s0 =
        std::rotr(w.at(i - 15), 7) ^ std::rotr(w.at(i - 15), 18) ^ (w.at(i - 15) >> 3U);
    const std::uint32_t s1 =
        std::rotr(w.at(i - 2), 17) ^ std::rotr(w.at(i - 2), 19) ^ (w.at(i - 2) >> 10U);
    w.at(i) = w.at(i - 16) + s0 + w.at(i - 7) + s1;
  }
  // These names bind to a copy, so state_ keeps its old value through the rounds for the addition
  // at the end.
  auto [a, b, c, d, e, f, g, h] = state_;
  for (std::size_t i = 0; i < 64; ++i) {
    const std::uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
    const std::uint32_t choice = (e & f) ^ (~e & g);
    const std::uint32_t t1 = h + s1 + choice + kRound.at(i) + w.at(i);
    const std::uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
    const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    // The shift runs from h down so that each variable takes its neighbour's old value; e and a
    // come from t1, computed before anything moved.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + s0 + majority;
  }
  const std::array<std::uint32_t, 8> added = {a, b, c, d, e, f, g, h};
  for (std::size_t i = 0; i < state_.size(); ++i) {
    state_.at(i) += added.at(i);
  }
}

void Sha256::add(std::string_view bytes) {
  constexpr std::size_t kBlock = 64;
  length_ += bytes.size();
  if (pending_size_ > 0) {
    // substr() stops at the end of a short input. With 60 bytes pending and 10 arriving, 4
    // complete the block and 6 are left for the code below.
    const std::string_view taken = bytes.substr(0, kBlock - pending_size_);
    std::copy(taken.begin(), taken.end(),
              pending_.begin() + static_cast<std::ptrdiff_t>(pending_size_));
    pending_size_ += taken.size();
    bytes.remove_prefix(taken.size());
    // Without this return, the copy at the end would run with no bytes left and set pending_size_
    // to 0, losing what was gathered.
    if (pending_size_ < kBlock) {
      return;
    }
    compress(std::string_view(pending_.data(), kBlock));
    pending_size_ = 0;
  }
#if defined(__x86_64__)
  if (sha_instructions_ && bytes.size() >= kBlock) {
    // Of 200 bytes, 192 go in one call and 8 remain, so the portable loop below finds no whole
    // block.
    const std::size_t whole = bytes.size() - bytes.size() % kBlock;
    compress_with_sha_instructions(state_, bytes.substr(0, whole));
    bytes.remove_prefix(whole);
  }
#endif
  for (; bytes.size() >= kBlock; bytes.remove_prefix(kBlock)) {
    compress(bytes.substr(0, kBlock));
  }
  // Fewer than 64 bytes are left and nothing is pending at this point, so they go to the front of
  // the buffer.
  std::copy(bytes.begin(), bytes.end(), pending_.begin());
  pending_size_ = bytes.size();
}

std::string Sha256::finish() {
  // Taken before the padding, because add() counts the padding's bytes in length_ too. The state
  // is not reset afterwards, so an object serves for one message.
  const std::uint64_t bits = length_ * 8;
  // 0x80, zeros up to 56 bytes of a block, then the length in bits, big-endian.
  std::array<char, 72> padding{};
  padding[0] = static_cast<char>(0x80);
  // The count includes the 0x80 byte. With 3 bytes pending it is 53, and 3 + 53 + 8 fills one
  // block; with 60 it is 60, and the total of 128 fills two. The longest padding comes at 56
  // pending bytes: 64 + 8, the array's 72.
  const std::size_t zeros = (pending_size_ < 56 ? 56 : 120) - pending_size_;
  for (std::size_t i = 0; i < 8; ++i) {
    padding.at(zeros + i) = static_cast<char>((bits >> (56 - 8 * i)) & 0xffU);
  }
  add(std::string_view(padding.data(), zeros + 8));
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string digest;
  for (const std::uint32_t word : state_) {
    // Four bits a digit, highest first, so eight words give 64 digits; the shift is signed so that
    // the loop can end below zero.
    for (int shift = 28; shift >= 0; shift -= 4) {
      digest.push_back(kHex[(word >> static_cast<unsigned>(shift)) & 0xfU]);
    }
  }
  return digest;
}

}  // namespace qor4::eval
