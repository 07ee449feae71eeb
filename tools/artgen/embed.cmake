# cmake -DIN=FILE -DOUT=FILE.cc -DNAME=symbol -P embed.cmake
# Writes FILE as a constant byte array of namespace window, so the
# program carries its art without a resource file or a path at run time.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" len)
math(EXPR size "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN} by embed.cmake; do not edit.\n"
  "#include <cstddef>\n\n"
  "namespace window {\n\n"
  "extern const unsigned char ${NAME}[];\n"
  "extern const size_t ${NAME}Size;\n"
  "const unsigned char ${NAME}[] = {${bytes}};\n"
  "const size_t ${NAME}Size = ${size};\n\n"
  "}  // namespace window\n")
file(RENAME "${OUT}.tmp" "${OUT}")
