# cmake -DPROGRAM=PATH -DNAME=NAME -DVERSION=X.Y.Z -P version_check.cmake
# Runs PROGRAM --version: it must end 0 and print "NAME X.Y.Z" and a newline on standard output,
# nothing on standard error.
execute_process(COMMAND ${PROGRAM} --version RESULT_VARIABLE status OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out STREQUAL "${NAME} ${VERSION}\n" OR NOT err STREQUAL "")
  message(FATAL_ERROR "${NAME} --version: exit ${status}, output \"${out}\", errors \"${err}\"; "
    "expected exit 0 and \"${NAME} ${VERSION}\"")
endif()
