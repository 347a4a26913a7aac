/*
 * Does exact arithmetic on fractions of unsigned 128-bit integers and turns them into text or a
 * double. Comparison never divides: it cross-multiplies into four 64-bit limbs. Text and double
 * conversion both pass through lowest_terms first, so equal fractions such as 2/4 and 1/2 give the
 * same result. The functions share no state and rely on the denominator being at least 1.
 */
#include "eval/exact_fraction.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace qor4::eval {

namespace {

// A 256-bit product as four 64-bit limbs, the most significant first.
using Limbs = std::array<std::uint64_t, 4>;

Limbs product(Wide a, Wide b) {
  const std::array<std::uint64_t, 2> x{static_cast<std::uint64_t>(a),
                                       static_cast<std::uint64_t>(a >> 64U)};
  const std::array<std::uint64_t, 2> y{static_cast<std::uint64_t>(b),
                                       static_cast<std::uint64_t>(b >> 64U)};
  std::array<std::uint64_t, 4> low_first{};
  for (std::size_t i = 0; i < 2; ++i) {
    Wide carry = 0;
    for (std::size_t j = 0; j < 2; ++j) {
      // Cannot overflow: the largest sum is (2^64-1)^2 + 2(2^64-1) = 2^128-1, just what a Wide
      // holds.
      const Wide sum = Wide{x.at(i)} * y.at(j) + low_first.at(i + j) + carry;
      low_first.at(i + j) = static_cast<std::uint64_t>(sum);
      carry = sum >> 64U;
    }
    low_first.at(i + 2) = static_cast<std::uint64_t>(carry);
  }
  // Most significant limb first, so that the lexicographic < of std::array is the numeric order
  // that less() needs.
  return Limbs{low_first[3], low_first[2], low_first[1], low_first[0]};
}

int bit_width(Wide value) {
  int bits = 0;
  for (; value != 0; value >>= 1U) {
    ++bits;
  }
  return bits;
}

Wide gcd(Wide a, Wide b) {
  while (b != 0) {
    const Wide rest = a % b;
    a = b;
    b = rest;
  }
  return a;
}

}  // namespace

bool less(const Fraction& a, const Fraction& b) {
  return product(a.numerator, b.denominator) < product(b.numerator, a.denominator);
}

Fraction lowest_terms(const Fraction& fraction) {
  if (fraction.numerator == 0) {
    return Fraction{0, 1};
  }
  const Wide divisor = gcd(fraction.numerator, fraction.denominator);
  return Fraction{fraction.numerator / divisor, fraction.denominator / divisor};
}

std::string decimal_text(Wide value) {
  std::string text;
  // A do loop, so that 0 still yields the digit "0"; the digits come out lowest first and are
  // reversed afterwards.
  do {
    text.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  std::reverse(text.begin(), text.end());
  return text;
}

std::string exact_text(const Fraction& fraction) {
  const Fraction reduced = lowest_terms(fraction);
  return decimal_text(reduced.numerator) + "/" + decimal_text(reduced.denominator);
}

double value_of(const Fraction& fraction) {
  const Fraction reduced = lowest_terms(fraction);
  if (reduced.numerator == 0) {
    return 0;
  }
  // The quotient scaled by 2^shift to at least 55 bits, the remainder kept as a sticky bit below
  // them, so that the one rounding to double is the rounding of the exact quotient.
  const int numerator_bits = bit_width(reduced.numerator);
  const int denominator_bits = bit_width(reduced.denominator);
  // The second bound keeps the numerator's top bit inside 128 bits. For 1/3 the widths are 1 and
  // 2, so shift = min(57, 127) = 57 and the quotient 2^57/3 has 56 bits, with a remainder that
  // sets the sticky bit.
  const int shift = std::min(56 - (numerator_bits - denominator_bits), 128 - numerator_bits);
  if (numerator_bits + shift - denominator_bits < 55 || shift < 0) {
    // A denominator past 2^72: the division in extended precision, then rounded again.
    return static_cast<double>(static_cast<long double>(reduced.numerator) /
                               static_cast<long double>(reduced.denominator));
  }
  const Wide scaled = reduced.numerator << static_cast<unsigned>(shift);
  Wide quotient = scaled / reduced.denominator;
  if (scaled % reduced.denominator != 0) {
    quotient |= 1;
  }
  // The cast does the rounding; ldexp only moves the exponent, and a nonzero quotient is above
  // 2^-128, well within the normal doubles.
  return std::ldexp(static_cast<double>(quotient), -shift);
}

}  // namespace qor4::eval
