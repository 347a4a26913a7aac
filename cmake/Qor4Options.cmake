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

# Flags that change how the single and double steps are rounded, refused when they reach CMake.
# shared/float_model.h stops the ones a compiler macro reveals; this also catches those that none
# does (clang has no macro for -fassociative-math, -freciprocal-math, -fno-signed-zeros).
# -ffp-contract=fast needs no refusal: the -ffp-contract=off above comes later on every command line.
set(qor4_checked_flags "${CMAKE_CXX_FLAGS}")
foreach(config IN LISTS CMAKE_BUILD_TYPE CMAKE_CONFIGURATION_TYPES)
  string(TOUPPER "${config}" config)
  string(APPEND qor4_checked_flags " ${CMAKE_CXX_FLAGS_${config}}")
endforeach()
foreach(flag -ffast-math -Ofast -ffp-model=fast -funsafe-math-optimizations -fassociative-math
             -freciprocal-math -fno-signed-zeros -ffinite-math-only -mfpmath=387 -mfpmath=sse,387)
  if(" ${qor4_checked_flags} " MATCHES " ${flag} ")
    message(FATAL_ERROR "qor4 cannot be built with ${flag}: it changes how the pixel sum, mean or "
                        "score are rounded. Remove it from CMAKE_CXX_FLAGS (or CXXFLAGS).")
  endif()
endforeach()
