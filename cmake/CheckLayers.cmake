# Checks that the engine and the analysis stay below the editor: run as
#
#   cmake -DQRV_READELF=<readelf> -DQRV_SOURCE_DIRS=<dir|dir> -DQRV_EXECUTABLES=<exe|exe> -P CheckLayers.cmake
#
# (lists separated by '|', since a test's command line splits CMake lists).
#
# It fails when
#  - a source or header in QRV_SOURCE_DIRS includes an X11, xcb, cairo or CLAP
#    header (their include directories are not on these libraries' paths, but
#    X11's and cairo's headers sit under /usr/include and would still be found);
#  - one of QRV_EXECUTABLES (the tests that link only the engine, the analysis
#    and GoogleTest) needs a windowing or drawing library at run time, which is
#    what linking anything from the editor's side into them brings along.

set(forbiddenInclude "^[ \t]*#[ \t]*include[ \t]*[<\"](X11/|xcb/|cairo|clap/)")
set(forbiddenLibrary "^lib(X11|Xext|Xtst|Xrender|xcb|cairo|pixman|fontconfig|freetype)[.-]")

string(REPLACE "|" ";" QRV_SOURCE_DIRS "${QRV_SOURCE_DIRS}")
string(REPLACE "|" ";" QRV_EXECUTABLES "${QRV_EXECUTABLES}")
set(problems "")

foreach(dir IN LISTS QRV_SOURCE_DIRS)
  file(GLOB_RECURSE sources "${dir}/*.h" "${dir}/*.cpp" "${dir}/*.inc")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "${forbiddenInclude}")
    foreach(line IN LISTS includes)
      string(STRIP "${line}" line)
      string(APPEND problems "  ${source}: ${line}\n")
    endforeach()
  endforeach()
endforeach()

foreach(exe IN LISTS QRV_EXECUTABLES)
  execute_process(COMMAND "${QRV_READELF}" --dynamic "${exe}"
                  OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed ERROR_VARIABLE error)
  if(failed)
    string(APPEND problems "  ${exe}: cannot read its dynamic section: ${error}\n")
    continue()
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed "${dynamic}")
  if(NOT needed)
    # Every test executable needs at least the C++ runtime: an empty list
    # means the output was not understood, not that all is well.
    string(APPEND problems "  ${exe}: no NEEDED entries found in readelf's output\n")
  endif()
  foreach(entry IN LISTS needed)
    string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" library "${entry}")
    if(library MATCHES "${forbiddenLibrary}")
      string(APPEND problems "  ${exe}: needs ${library}\n")
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "The engine and the analysis reach into the editor's layer:\n${problems}")
endif()
list(LENGTH QRV_EXECUTABLES count)
message(STATUS "Layers hold: ${count} engine and analysis test executables checked")
