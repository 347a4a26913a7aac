#include "shared/pixel_sum.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "shared/float_model.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): tested by #if, which a constant cannot be
#define QOR4_HAVE_X86_KERNELS 1
#if __has_include(<sys/platform/x86.h>)
// The C library's header is written for C, where the boolean type is spelled _Bool; GCC accepts
// that in C++ too, clang does not.
#if defined(__clang__)
#define _Bool bool  // NOLINT(bugprone-reserved-identifier,cppcoreguidelines-macro-usage)
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): tested by #if, which a constant cannot be
#define QOR4_HAVE_C_LIBRARY_CPU_FEATURES 1
#endif
#endif

namespace qor4 {

namespace {

using Pixels = std::span<const std::uint8_t>;

constexpr std::size_t kBlock = 64;  // pixels per block: one bit each in a 64-bit mask
constexpr std::uint64_t kExactLimit = std::uint64_t{1} << 24;
constexpr std::uint64_t kBlockMaxSum = kBlock * 255;
// From 2^32 on the spacing is 512 or more, so no pixel changes the sum any more.
constexpr int kLastRoundingShift = 8;

// What a kernel reports about one block in a range where the spacing is u = 2^shift. The block's
// sum of floor((p + u/2) / u), every tie rounded up, goes into the kernel's running total instead,
// so that it is gathered from the vector lanes once per run of blocks rather than once a block.
struct BlockMasks {
  std::uint64_t ties = 0;         // bit i: p[i] mod u == u/2
  std::uint64_t odd_rounded = 0;  // bit i: floor((p[i] + u/2) / u) is odd
};

// The plain loop, continued from a sum already reached.
std::uint64_t continue_plain(std::uint64_t start, Pixels pixels) {
  auto sum = static_cast<float>(start);
  for (const std::uint8_t pixel : pixels) {
    sum = sum + static_cast<float>(pixel);
  }
  return static_cast<std::uint64_t>(sum);
}

// Bit i of the result is the exclusive or of bits 0..i of `bits`.
constexpr std::uint64_t prefix_xor_by_shifts(std::uint64_t bits) {
  bits ^= bits << 1;
  bits ^= bits << 2;
  bits ^= bits << 4;
  bits ^= bits << 8;
  bits ^= bits << 16;
  bits ^= bits << 32;
  return bits;
}

// What the ties of a block (at least one) do, given the parity of the count s/u at its start:
// how many of them round down rather than up, and the count's parity at the end of the block.
//
// A tie adds floor(p/u) plus one more unit exactly when the running count plus floor(p/u) is odd,
// and leaves the count even. With `parity` = prefix parity of the unrounded increments, the count
// plus floor(p/u) is odd at a tie exactly when `parity` there differs from its value at the
// previous tie, the start's parity standing in before the first tie. That previous value, held
// forward across non-ties, is the carry chain of one addition: ties with parity 1 generate,
// non-ties propagate, and the start's parity is the carry in.
struct TieEffect {
  std::uint64_t rounded_down = 0;
  std::uint64_t end_is_odd = 0;
};

template <class Kernel>
[[gnu::always_inline]] inline TieEffect tie_effect(const BlockMasks& masks,
                                                   std::uint64_t start_is_odd) {
  const std::uint64_t ties = masks.ties;
  const std::uint64_t unrounded_odd = masks.odd_rounded ^ ties;  // a tie's increment is one less
  const std::uint64_t parity = Kernel::prefix_xor(unrounded_odd);
  const std::uint64_t generate = ties & parity;
  const std::uint64_t operand = generate | ~ties;
  const std::uint64_t partial = operand + generate;
  // The lowest tie's bit of `partial` is 0, so adding the carry in cannot overflow, and the carry
  // out of the top bit (the value held after the last tie) is that of the first addition.
  const std::uint64_t held_before = (partial + start_is_odd) ^ operand ^ generate;
  const auto rounded_up = static_cast<std::uint64_t>(std::popcount(ties & (parity ^ held_before)));
  const auto held_after_last = static_cast<std::uint64_t>(partial < operand);
  // The count is even after the last tie, so the increments after it decide the end's parity: it
  // does not depend on the start, which keeps the blocks off one another's dependency chain.
  return {static_cast<std::uint64_t>(std::popcount(ties)) - rounded_up,
          ((parity >> 63) ^ held_after_last) & 1U};
}

// The units whole blocks add when they all stay inside one range, the count s/u being `count`
// before the first of them.
template <class Kernel>
[[gnu::always_inline]] inline std::uint64_t units_of_blocks(
    Pixels blocks, const typename Kernel::Rounding& rounding, std::uint64_t count) {
  typename Kernel::RoundedTotal rounded_total;
  std::uint64_t rounded_down = 0;
  std::uint64_t count_is_odd = count & 1U;
  for (std::size_t at = 0; at < blocks.size(); at += kBlock) {
    const BlockMasks masks =
        Kernel::count_block(blocks.subspan(at, kBlock), rounding, rounded_total);
    // Without ties every pixel's rounding is known on its own (common in smooth images).
    if (masks.ties == 0) {
      count_is_odd ^= static_cast<std::uint64_t>(std::popcount(masks.odd_rounded)) & 1U;
      continue;
    }
    const TieEffect effect = tie_effect<Kernel>(masks, count_is_odd);
    rounded_down += effect.rounded_down;
    count_is_odd = effect.end_is_odd;
  }
  return Kernel::units(rounded_total) - rounded_down;
}

// The shared walk over the pixels from a sum already reached (a whole number, as every sum of
// pixels is); `Kernel` supplies the block sums and block counts.
template <class Kernel>
[[gnu::always_inline]] inline float sum_in_blocks(std::uint64_t start, Pixels pixels) {
  Pixels rest = pixels;
  std::uint64_t sum = start;
  while (rest.size() >= kBlock) {
    if (sum + kBlockMaxSum <= kExactLimit) {
      // Every block here keeps the sum at or below 2^24, where integer addition is exact.
      const auto blocks_exact = static_cast<std::size_t>((kExactLimit - sum) / kBlockMaxSum);
      const std::size_t blocks = std::min(blocks_exact, rest.size() / kBlock);
      sum += Kernel::exact_sum(rest.first(blocks * kBlock));
      rest = rest.subspan(blocks * kBlock);
      continue;
    }
    const int shift = sum < kExactLimit ? 0 : static_cast<int>(std::bit_width(sum)) - 24;
    if (shift > kLastRoundingShift) {
      return static_cast<float>(sum);
    }
    const std::uint64_t range_end = std::uint64_t{1} << (24 + shift);
    const std::uint64_t unit = std::uint64_t{1} << shift;
    // Each rounded increment is at most 255 + u/2, and s + p must stay below the range's end.
    const std::uint64_t safe_below = range_end - kBlock * (255 + unit);
    if (shift == 0 || sum >= safe_below) {
      sum = continue_plain(sum, rest.first(kBlock));
      rest = rest.subspan(kBlock);
      continue;
    }
    const typename Kernel::Rounding rounding(shift);
    const std::uint64_t largest_block = kBlock * (255 + unit);
    while (rest.size() >= kBlock && sum < safe_below) {
      // As many blocks as surely all start below safe_below, added up without the running sum.
      const auto blocks = static_cast<std::size_t>(std::min<std::uint64_t>(
          (safe_below - sum + largest_block - 1) / largest_block, rest.size() / kBlock));
      sum += units_of_blocks<Kernel>(rest.first(blocks * kBlock), rounding, sum >> shift) << shift;
      rest = rest.subspan(blocks * kBlock);
    }
  }
  return static_cast<float>(continue_plain(sum, rest));
}

// Eight pixels in one 64-bit word, pixel i in byte i.
std::uint64_t load_word(Pixels at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at.data(), sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  return word;
}

constexpr std::uint64_t kEachByte = 0x0101'0101'0101'0101;
constexpr std::uint64_t kLowByteOfEachPair = 0x00FF'00FF'00FF'00FF;
constexpr std::uint64_t kEachPair = 0x0001'0001'0001'0001;

// Bit 0 of each byte, gathered into 8 bits (byte i to bit i). The multiplier's terms never
// overlap, so no carry disturbs the top byte.
constexpr std::uint64_t gather_low_bits(std::uint64_t bits) {
  return ((bits & kEachByte) * 0x0102'0408'1020'4080) >> 56;
}

// The sum of four 16-bit lanes (at most 65,535 in total).
constexpr std::uint64_t sum_pairs(std::uint64_t pairs) {
  return (pairs * kEachPair) >> 48;
}

// Works on 64-bit words holding eight pixels each: runs on any CPU.
struct PortableKernel {
  static std::uint64_t prefix_xor(std::uint64_t bits) { return prefix_xor_by_shifts(bits); }

  static std::uint64_t exact_sum(Pixels blocks) {
    std::uint64_t total = 0;
    for (std::size_t block = 0; block < blocks.size(); block += kBlock) {
      // Eight words of pairs of at most 510 each fit 16-bit lanes.
      std::uint64_t pairs = 0;
      for (std::size_t word = 0; word < kBlock / 8; ++word) {
        const std::uint64_t bytes = load_word(blocks.subspan(block + 8 * word, 8));
        pairs += (bytes & kLowByteOfEachPair) + ((bytes >> 8) & kLowByteOfEachPair);
      }
      total += sum_pairs(pairs);
    }
    return total;
  }

  struct Rounding {
    explicit Rounding(int shift_)
        : shift(shift_),
          kept_bits(kEachByte * (0xFFU >> (shift_ - 1))),
          low_bits(kEachByte * ((1U << shift_) - 1)),
          half(kEachByte * (1U << (shift_ - 1))) {}
    int shift;
    std::uint64_t kept_bits;  // what survives a byte-wise shift right by shift - 1
    std::uint64_t low_bits;   // p mod u
    std::uint64_t half;       // u / 2
  };

  struct RoundedTotal {
    std::uint64_t units = 0;
  };
  static std::uint64_t units(const RoundedTotal& total) { return total.units; }

  static BlockMasks count_block(Pixels block, const Rounding& rounding, RoundedTotal& total) {
    constexpr std::uint64_t kSevenBits = kEachByte * 0x7F;
    BlockMasks masks;
    std::uint64_t pairs = 0;
    for (std::size_t word = 0; word < kBlock / 8; ++word) {
      const std::uint64_t bytes = load_word(block.subspan(8 * word, 8));
      // floor((p + u/2) / u) = ceil(floor(p / (u/2)) / 2), taken byte by byte without carries.
      const std::uint64_t halves = (bytes >> (rounding.shift - 1)) & rounding.kept_bits;
      const std::uint64_t rounded = ((halves >> 1) & kSevenBits) + (halves & kEachByte);
      pairs += (rounded & kLowByteOfEachPair) + ((rounded >> 8) & kLowByteOfEachPair);
      // A byte of `off` is zero exactly at a tie; its top bit says "nonzero" without carries.
      const std::uint64_t off = (bytes & rounding.low_bits) ^ rounding.half;
      const std::uint64_t nonzero = (((off & kSevenBits) + kSevenBits) | off) >> 7;
      masks.ties |= gather_low_bits(~nonzero) << (8 * word);
      masks.odd_rounded |= gather_low_bits(rounded) << (8 * word);
    }
    // Eight words of pairs of at most 256 each fit 16-bit lanes; they are gathered per block.
    total.units += sum_pairs(pairs);
    return masks;
  }
};

#if defined(QOR4_HAVE_X86_KERNELS)

#define QOR4_SSE2 __attribute__((target("sse2")))
// Every CPU with AVX2 also has the carry-less multiply, which the prefix parity uses.
#define QOR4_AVX2 __attribute__((target("avx2,pclmul")))

// Unaligned loads of the first 16 or 32 pixels of `at`, the one place the pixels are seen as
// vectors.
QOR4_SSE2 inline __m128i load_16(Pixels at) {
  return _mm_loadu_si128(
      reinterpret_cast<const __m128i*>(at.data()));  // NOLINT: the intrinsic's type
}

QOR4_AVX2 inline __m256i load_32(Pixels at) {
  return _mm256_loadu_si256(
      reinterpret_cast<const __m256i*>(at.data()));  // NOLINT: the intrinsic's type
}

// The sum of two 64-bit lanes of byte sums. Each stays far below 2^31 (an exact run sums to at
// most 2^24, the units of a range are fewer than 2^24), so the low 32 bits of each are enough.
QOR4_SSE2 inline std::uint64_t sum_of_lanes(__m128i lanes) {
  return static_cast<std::uint64_t>(_mm_cvtsi128_si32(lanes)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(lanes, lanes)));
}

struct Sse2Kernel {
  static std::uint64_t prefix_xor(std::uint64_t bits) { return prefix_xor_by_shifts(bits); }

  QOR4_SSE2 static std::uint64_t exact_sum(Pixels blocks) {
    const __m128i zero = _mm_setzero_si128();
    __m128i totals = zero;
    for (std::size_t i = 0; i < blocks.size(); i += 16) {
      const __m128i bytes = load_16(blocks.subspan(i, 16));
      totals = _mm_add_epi64(totals, _mm_sad_epu8(bytes, zero));
    }
    return sum_of_lanes(totals);
  }

  struct Rounding {
    QOR4_SSE2 explicit Rounding(int shift)
        : halving(_mm_cvtsi32_si128(shift - 1)),
          kept_bits(_mm_set1_epi8(static_cast<char>(0xFFU >> (shift - 1)))),
          low_bits(_mm_set1_epi8(static_cast<char>((1U << shift) - 1))),
          half(_mm_set1_epi8(static_cast<char>(1U << (shift - 1)))) {}
    __m128i halving;
    __m128i kept_bits;
    __m128i low_bits;
    __m128i half;
  };

  struct RoundedTotal {
    QOR4_SSE2 RoundedTotal() : lanes(_mm_setzero_si128()) {}
    __m128i lanes;
  };
  QOR4_SSE2 static std::uint64_t units(const RoundedTotal& total) {
    return sum_of_lanes(total.lanes);
  }

  QOR4_SSE2 static BlockMasks count_block(Pixels block, const Rounding& rounding,
                                          RoundedTotal& total) {
    const __m128i zero = _mm_setzero_si128();
    BlockMasks masks;
    for (std::size_t part = 0; part < kBlock / 16; ++part) {
      const __m128i bytes = load_16(block.subspan(16 * part, 16));
      const __m128i halves =
          _mm_and_si128(_mm_srl_epi16(bytes, rounding.halving), rounding.kept_bits);
      const __m128i rounded = _mm_avg_epu8(halves, zero);  // (x + 1) / 2, rounded down
      total.lanes = _mm_add_epi64(total.lanes, _mm_sad_epu8(rounded, zero));
      const __m128i ties = _mm_cmpeq_epi8(_mm_and_si128(bytes, rounding.low_bits), rounding.half);
      const auto tie_bits = static_cast<std::uint32_t>(_mm_movemask_epi8(ties));
      const auto odd_bits =
          static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(rounded, 7)));
      masks.ties |= std::uint64_t{tie_bits} << (16 * part);
      masks.odd_rounded |= std::uint64_t{odd_bits} << (16 * part);
    }
    return masks;
  }
};

struct Avx2Kernel {
  // Carry-less multiplication by all ones: bit i of the low half collects bits 0..i.
  QOR4_AVX2 static std::uint64_t prefix_xor(std::uint64_t bits) {
    const __m128i product = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(bits)),
                                                 _mm_set1_epi8(static_cast<char>(0xFF)), 0);
    std::uint64_t low = 0;
    std::memcpy(&low, &product, sizeof low);
    return low;
  }

  QOR4_AVX2 static std::uint64_t exact_sum(Pixels blocks) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i totals_a = zero;
    __m256i totals_b = zero;
    for (std::size_t i = 0; i < blocks.size(); i += kBlock) {
      const __m256i first = load_32(blocks.subspan(i, 32));
      const __m256i second = load_32(blocks.subspan(i + 32, 32));
      totals_a = _mm256_add_epi64(totals_a, _mm256_sad_epu8(first, zero));
      totals_b = _mm256_add_epi64(totals_b, _mm256_sad_epu8(second, zero));
    }
    return horizontal_sum(_mm256_add_epi64(totals_a, totals_b));
  }

  struct Rounding {
    QOR4_AVX2 explicit Rounding(int shift)
        : halving(_mm_cvtsi32_si128(shift - 1)),
          kept_bits(_mm256_set1_epi8(static_cast<char>(0xFFU >> (shift - 1)))),
          low_bits(_mm256_set1_epi8(static_cast<char>((1U << shift) - 1))),
          half(_mm256_set1_epi8(static_cast<char>(1U << (shift - 1)))) {}
    __m128i halving;
    __m256i kept_bits;
    __m256i low_bits;
    __m256i half;
  };

  struct RoundedTotal {
    QOR4_AVX2 RoundedTotal() : lanes(_mm256_setzero_si256()) {}
    __m256i lanes;
  };
  QOR4_AVX2 static std::uint64_t units(const RoundedTotal& total) {
    return horizontal_sum(total.lanes);
  }

  QOR4_AVX2 static BlockMasks count_block(Pixels block, const Rounding& rounding,
                                          RoundedTotal& total) {
    const __m256i zero = _mm256_setzero_si256();
    BlockMasks masks;
    for (std::size_t part = 0; part < kBlock / 32; ++part) {
      const __m256i bytes = load_32(block.subspan(32 * part, 32));
      const __m256i halves =
          _mm256_and_si256(_mm256_srl_epi16(bytes, rounding.halving), rounding.kept_bits);
      const __m256i rounded = _mm256_avg_epu8(halves, zero);
      total.lanes = _mm256_add_epi64(total.lanes, _mm256_sad_epu8(rounded, zero));
      const __m256i ties =
          _mm256_cmpeq_epi8(_mm256_and_si256(bytes, rounding.low_bits), rounding.half);
      const auto tie_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(ties));
      const auto odd_bits =
          static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(rounded, 7)));
      masks.ties |= std::uint64_t{tie_bits} << (32 * part);
      masks.odd_rounded |= std::uint64_t{odd_bits} << (32 * part);
    }
    return masks;
  }

  QOR4_AVX2 static std::uint64_t horizontal_sum(__m256i lanes) {
    return sum_of_lanes(
        _mm_add_epi64(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1)));
  }
};

QOR4_SSE2 float sum_sse2(std::uint64_t start, Pixels pixels) {
  return sum_in_blocks<Sse2Kernel>(start, pixels);
}

QOR4_AVX2 float sum_avx2(std::uint64_t start, Pixels pixels) {
  return sum_in_blocks<Avx2Kernel>(start, pixels);
}

#endif  // QOR4_HAVE_X86_KERNELS

float sum_portable(std::uint64_t start, Pixels pixels) {
  return sum_in_blocks<PortableKernel>(start, pixels);
}

}  // namespace

const char* sum_kernel_name(SumKernel kernel) {
  switch (kernel) {
    case SumKernel::portable:
      return "portable";
    case SumKernel::sse2:
      return "sse2";
    case SumKernel::avx2:
      return "avx2";
  }
  return "unknown";
}

bool sum_kernel_available(SumKernel kernel) {
  switch (kernel) {
    case SumKernel::portable:
      return true;
#if defined(QOR4_HAVE_C_LIBRARY_CPU_FEATURES)
    // The C library has already read the CPU's features, and what the system lets programs use,
    // at start-up. The compiler's own check would read them all again with CPUID when the
    // program starts, and each CPUID is a trap to the host in a virtual machine.
    case SumKernel::sse2:
      return CPU_FEATURE_ACTIVE(SSE2);
    case SumKernel::avx2:
      return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(PCLMULQDQ);
#elif defined(QOR4_HAVE_X86_KERNELS)
    case SumKernel::sse2:
      return static_cast<bool>(__builtin_cpu_supports("sse2"));
    case SumKernel::avx2:
      return static_cast<bool>(__builtin_cpu_supports("avx2")) &&
             static_cast<bool>(__builtin_cpu_supports("pclmul"));
#endif
    default:
      return false;
  }
}

float pixel_sum_with(SumKernel kernel, std::span<const std::uint8_t> pixels) {
  return pixel_sum_continued_with(kernel, 0.0F, pixels);
}

float pixel_sum_continued_with(SumKernel kernel, float start,
                               std::span<const std::uint8_t> pixels) {
  const auto whole_start = static_cast<std::uint64_t>(start);
  switch (kernel) {
#if defined(QOR4_HAVE_X86_KERNELS)
    case SumKernel::sse2:
      return sum_sse2(whole_start, pixels);
    case SumKernel::avx2:
      return sum_avx2(whole_start, pixels);
#endif
    default:
      return sum_portable(whole_start, pixels);
  }
}

SumKernel best_sum_kernel() {
  // Asked every time: the CPU's features are read once at start-up by the C library, so this is a
  // few loads, and it needs no guarded static (whose lock would pull in the C++ runtime).
  if (sum_kernel_available(SumKernel::avx2)) {
    return SumKernel::avx2;
  }
  return sum_kernel_available(SumKernel::sse2) ? SumKernel::sse2 : SumKernel::portable;
}

float pixel_sum(std::span<const std::uint8_t> pixels) {
  return pixel_sum_with(best_sum_kernel(), pixels);
}

float pixel_sum_continued(float start, std::span<const std::uint8_t> pixels) {
  return pixel_sum_continued_with(best_sum_kernel(), start, pixels);
}

}  // namespace qor4
