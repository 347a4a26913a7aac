# cmake -DCOMPILER=... -DBASE_FLAGS=... -DBAD_FLAGS=... -DEXPECT=regex -DINCLUDE_DIR=... -DPROBE=...
#       -P header_refuses.cmake
# Passes when the probe, which includes float_model.h, fails to compile with BAD_FLAGS and the
# compiler's message matches EXPECT. The same compile without the guard comes first: when that
# fails too, the compiler cannot take the flags here and the test reports itself skipped.
separate_arguments(base UNIX_COMMAND "${BASE_FLAGS}")
separate_arguments(bad UNIX_COMMAND "${BAD_FLAGS}")
set(compile ${COMPILER} ${base} -std=c++20 ${bad} -fsyntax-only -I${INCLUDE_DIR} ${PROBE})

execute_process(COMMAND ${compile} -DQOR4_PROBE_WITHOUT_GUARD
                RESULT_VARIABLE control OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT control EQUAL 0)
  message("build guard skipped: ${COMPILER} does not compile with ${BAD_FLAGS} even without the "
          "guard:\n${output}")
  return()
endif()

execute_process(COMMAND ${compile} RESULT_VARIABLE guarded OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(guarded EQUAL 0)
  message(FATAL_ERROR "${COMPILER} compiled float_model.h with ${BAD_FLAGS}: nothing refused it")
endif()
if(NOT output MATCHES "${EXPECT}")
  message(FATAL_ERROR "refused with ${BAD_FLAGS}, but the message does not match '${EXPECT}':\n"
                      "${output}")
endif()
message("refused as expected with ${BAD_FLAGS}")
