# Compile settings every project target shares: warnings, and the floating-point model the results
# depend on (no contraction into fused multiply-adds, no x87 excess precision).
add_library(qor4_options INTERFACE)
target_compile_options(qor4_options INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
  -ffp-contract=off
  $<$<BOOL:${QOR4_WARNINGS_AS_ERRORS}>:-Werror>)

# The programs themselves use neither exceptions nor run-time type information.
add_library(qor4_program_options INTERFACE)
target_link_libraries(qor4_program_options INTERFACE qor4_options)
target_compile_options(qor4_program_options INTERFACE -fno-exceptions -fno-rtti)
