# Instrumented builds. Included before any target is defined, so the options below reach the
# compile and link of every target: the libraries, both programs, the tests and the tools.
#
# QOR4_SANITIZE   AddressSanitizer and UndefinedBehaviorSanitizer; the first report ends the run.
# QOR4_SANITIZE_THREADS  ThreadSanitizer, for the tests of code that runs on several threads.
# QOR4_COVERAGE   gcov line and branch counters, unoptimised so that lines map to code.
# QOR4_BUILD_FUZZ coverage feedback for libFuzzer in all code, with the same two sanitizers; the
#                 fuzz targets themselves add the fuzzer's main (fuzz/CMakeLists.txt).

if(QOR4_SANITIZE AND QOR4_COVERAGE)
  message(FATAL_ERROR "QOR4_SANITIZE and QOR4_COVERAGE are separate builds; turn one of them off")
endif()

set(QOR4_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
  -fno-omit-frame-pointer)

if(QOR4_SANITIZE)
  add_compile_options(${QOR4_SANITIZER_FLAGS})
  add_link_options(${QOR4_SANITIZER_FLAGS})
endif()

if(QOR4_SANITIZE_THREADS)
  if(QOR4_SANITIZE OR QOR4_COVERAGE)
    message(FATAL_ERROR "QOR4_SANITIZE_THREADS is a build of its own; turn the other instrumentation off")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(QOR4_COVERAGE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "QOR4_COVERAGE needs g++ (gcov); this is ${CMAKE_CXX_COMPILER_ID}")
  endif()
  # Runs of the programs happen in parallel (crowd tests); atomic counters keep the sums right.
  add_compile_options(--coverage -O0 -fprofile-update=atomic)
  # Tests whose conditions the counters themselves would upset (a file size limit) know from this.
  add_compile_definitions(QOR4_COVERAGE_BUILD)
  add_link_options(--coverage)
endif()

if(QOR4_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QOR4_BUILD_FUZZ needs clang++ (libFuzzer); this is ${CMAKE_CXX_COMPILER_ID}")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link ${QOR4_SANITIZER_FLAGS})
  add_link_options(${QOR4_SANITIZER_FLAGS})
endif()
