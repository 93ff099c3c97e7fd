# Turns the assembled drive program into C++: the bytes as a constant array, and the symbols the
# program's source exports (entry points, parameter addresses, cycle counts) as constants, so
# that the PC side never repeats a number the assembler already knows.
#   -DBIN=program.bin -DLABELS=program.labels -DOUT_CPP=... -DOUT_H=... -DHEADER=name
#   -DARRAY=ArrayName -DPREFIX=k (constants are PREFIX followed by the export's name)
file(READ "${BIN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
if(size EQUAL 0)
  message(FATAL_ERROR "the drive program assembled to nothing")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")

# ld65's label file (-Ln) lists the program's exports as "al 000400 .ReadEntry".
file(STRINGS "${LABELS}" lines REGEX "^al [0-9A-Fa-f]+ \\.[A-Za-z_][A-Za-z0-9_]*$")
list(SORT lines)
set(constants "")
foreach(line ${lines})
  string(REGEX REPLACE "^al ([0-9A-Fa-f]+) \\.(.*)$" "\\2" name "${line}")
  string(REGEX REPLACE "^al ([0-9A-Fa-f]+) \\.(.*)$" "\\1" value "${line}")
  string(APPEND constants "constexpr uint16_t ${PREFIX}${name} = 0x${value};\n")
endforeach()

file(WRITE "${OUT_H}.tmp"
  "// Generated from the drive program's assembly source; do not edit.\n"
  "#pragma once\n\n#include <cstdint>\n\n"
  "constexpr int k${ARRAY}Size = ${size};\n"
  "extern const uint8_t ${ARRAY}[k${ARRAY}Size];\n\n"
  "${constants}")
file(WRITE "${OUT_CPP}.tmp"
  "// Generated from the drive program's assembly source; do not edit.\n"
  "#include \"fast/program/${HEADER}.h\"\n\n"
  "const uint8_t ${ARRAY}[k${ARRAY}Size] = {${bytes}};\n")
# Unchanged outputs keep their time stamps, so that nothing depending on them rebuilds.
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT_H}.tmp" "${OUT_H}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT_CPP}.tmp" "${OUT_CPP}")
file(REMOVE "${OUT_H}.tmp" "${OUT_CPP}.tmp")
