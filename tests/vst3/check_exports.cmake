# cmake -DMODULE=<module> -DNM=<nm> -P check_exports.cmake
# Fails unless the module's defined dynamic symbols are exactly the CLAP entry
# and the three VST3 module functions.
execute_process(COMMAND "${NM}" -D --defined-only --format=posix "${MODULE}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE} (${rc}): ${err}")
endif()
string(REGEX REPLACE "\n$" "" out "${out}")
string(REPLACE "\n" ";" lines "${out}")
set(names "")
foreach(line ${lines})
  string(REGEX MATCH "^[^ ]+" name "${line}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)
set(expected GetPluginFactory ModuleEntry ModuleExit clap_entry)
message(STATUS "exported: ${names}")
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported symbols are [${names}], expected exactly [${expected}]")
endif()
