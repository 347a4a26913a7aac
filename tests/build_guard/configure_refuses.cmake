# cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DGENERATOR=... -DCOMPILER=... [-DTOOLCHAIN=...]
#       -DVARIABLE=CMAKE_CXX_FLAGS -DFLAGS=... [-DEXPECT=regex] -P configure_refuses.cmake
# Configures the project afresh with FLAGS in VARIABLE. With EXPECT, passes only when the configure
# fails with a message matching it; without, passes only when the configure succeeds.
file(REMOVE_RECURSE "${BINARY_DIR}")
set(arguments -S "${SOURCE_DIR}" -B "${BINARY_DIR}" -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${COMPILER}" -DCMAKE_BUILD_TYPE=Release -DQOR4_BUILD_TESTS=OFF
    "-D${VARIABLE}=${FLAGS}")
if(TOOLCHAIN)
  list(APPEND arguments "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} ${arguments}
                RESULT_VARIABLE configured OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE_RECURSE "${BINARY_DIR}")

if(NOT DEFINED EXPECT)
  if(NOT configured EQUAL 0)
    message(FATAL_ERROR "configuring with ${VARIABLE}=${FLAGS} failed:\n${output}")
  endif()
  message("configured with ${VARIABLE}=${FLAGS}, as it should")
  return()
endif()
if(configured EQUAL 0)
  message(FATAL_ERROR "configured with ${VARIABLE}=${FLAGS}: nothing refused it")
endif()
if(NOT output MATCHES "${EXPECT}")
  message(FATAL_ERROR "configure failed with ${VARIABLE}=${FLAGS}, but not by refusing the flag:\n"
                      "${output}")
endif()
message("refused as expected with ${VARIABLE}=${FLAGS}")
