// Non-negative fractions of 128-bit integers, compared exactly (the cross products in 256 bits),
// reduced to lowest terms for their text "N/D".
#pragma once

#include <string>

namespace qor4::eval {

__extension__ using Wide = unsigned __int128;

struct Fraction {
  Wide numerator = 0;
  Wide denominator = 1;  // >= 1
};

// a < b, exactly.
bool less(const Fraction& a, const Fraction& b);
Fraction lowest_terms(const Fraction& fraction);
// "N/D" in lowest terms: 0 is "0/1", 1 is "1/1".
std::string exact_text(const Fraction& fraction);
// The double nearest the quotient (for a denominator in lowest terms past 2^72, the quotient in
// extended precision rounded to double).
double value_of(const Fraction& fraction);
std::string decimal_text(Wide value);

}  // namespace qor4::eval
