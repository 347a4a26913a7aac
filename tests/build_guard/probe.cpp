// Compiled by the build-guard tests: once with the floating-point guard, and once without it as the
// control that shows the compiler accepts the flags under test at all.
#if !defined(QOR4_PROBE_WITHOUT_GUARD)
#include "shared/float_model.h"
#endif

#include <cfloat>
#include <limits>

int main() {
  return std::numeric_limits<float>::digits == FLT_MANT_DIG ? 0 : 1;
}
