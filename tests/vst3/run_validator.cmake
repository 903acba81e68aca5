# cmake -DVALIDATOR=<validator> -DBUNDLE=<bundle folder> [-DARGS=-e] -P run_validator.cmake
# Runs Steinberg's validator on the bundle and prints its counts. Fails on a
# non-zero exit (a crash at exit included), on any failed test, and when the
# validator reports no result at all.
execute_process(COMMAND "${VALIDATOR}" ${ARGS} "${BUNDLE}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
string(REGEX MATCH "Result: ([0-9]+) tests passed, ([0-9]+) tests failed" result "${out}")
if(NOT result)
  message(FATAL_ERROR "the validator printed no result (exit ${rc})")
endif()
set(passed ${CMAKE_MATCH_1})
set(failed ${CMAKE_MATCH_2})
message(STATUS "validator ${ARGS}: ${passed} passed, ${failed} failed, exit ${rc}")
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "the validator exited with ${rc}")
endif()
if(NOT failed EQUAL 0 OR passed EQUAL 0)
  message(FATAL_ERROR "${failed} validator tests failed (${passed} passed)")
endif()
