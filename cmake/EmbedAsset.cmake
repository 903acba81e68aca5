# Turns a binary file into a C++ source that defines
#   extern const unsigned char SYMBOL[];      // the file's bytes
#   extern const unsigned int SYMBOL_SIZE;    // their count
# at global scope. Pure CMake: the conversion runs at build time as
# `cmake -P` on this same file, so editing the asset regenerates the source
# and nothing is fetched or compiled for the purpose.
#
#   qrv_embed_asset(<asset file> <symbol> <output variable>)
#
# sets <output variable> in the caller's scope to the generated source's path
# (in the current binary directory), ready to be listed among a target's sources.

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED QRV_EMBED_INPUT)
  # Script mode: QRV_EMBED_INPUT, QRV_EMBED_OUTPUT and QRV_EMBED_SYMBOL are given with -D.
  file(READ "${QRV_EMBED_INPUT}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR byteCount "${hexLength} / 2")
  if(byteCount EQUAL 0)
    # A zero-length array is not C++; an empty asset still links, with size 0.
    set(body "    0x00,\n")
  else()
    # 16 bytes per line keeps the file readable in a pager; CMake's regex has
    # no repetition counts, so the 16-byte pattern is spelled out.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
    string(REPEAT "0x[0-9a-f][0-9a-f]," 16 sixteen)
    string(REGEX REPLACE "(${sixteen})" "\\1\n    " body "${body}")
    string(REGEX REPLACE "[ \n]+$" "" body "${body}")
    set(body "    ${body}\n")
  endif()
  get_filename_component(assetName "${QRV_EMBED_INPUT}" NAME)
  file(WRITE "${QRV_EMBED_OUTPUT}.tmp"
    "// Generated at build time from ${assetName}; edit the asset, not this file.\n"
    "extern const unsigned char ${QRV_EMBED_SYMBOL}[];\n"
    "extern const unsigned int ${QRV_EMBED_SYMBOL}_SIZE;\n"
    "alignas(16) const unsigned char ${QRV_EMBED_SYMBOL}[] = {\n"
    "${body}"
    "};\n"
    "const unsigned int ${QRV_EMBED_SYMBOL}_SIZE = ${byteCount}u;\n")
  # Rename into place so an interrupted run never leaves a half-written source.
  file(RENAME "${QRV_EMBED_OUTPUT}.tmp" "${QRV_EMBED_OUTPUT}")
  return()
endif()

function(qrv_embed_asset asset symbol outVar)
  get_filename_component(assetPath "${asset}" ABSOLUTE)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp")
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}"
            "-DQRV_EMBED_INPUT=${assetPath}"
            "-DQRV_EMBED_OUTPUT=${output}"
            "-DQRV_EMBED_SYMBOL=${symbol}"
            -P "${script}"
    DEPENDS "${assetPath}" "${script}"
    COMMENT "Embedding ${asset} as ${symbol}"
    VERBATIM)
  set(${outVar} "${output}" PARENT_SCOPE)
endfunction()
