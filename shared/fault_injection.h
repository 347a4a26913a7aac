// In builds made for fault-injection tests (QOR4_FAULT_INJECTION defined), every system call
// wrapper asks first whether this call is to fail. In the programs themselves the question is a
// constant false and costs nothing.
#pragma once

namespace qor4::sys {

#if defined(QOR4_FAULT_INJECTION)
// True when this call is to fail; errno is then set to the error to report.
bool inject_failure();
#else
constexpr bool inject_failure() {
  return false;
}
#endif

}  // namespace qor4::sys
