# Writes a C++ source that holds the given data files as byte arrays.
#   cmake -DOUTPUT=file.cpp -DHEADER=embedded.hpp -DNAMESPACE=ns -DDIR=folder -DNAMES=a,b,c -P embed.cmake
# Each name stands for the file DIR/name.txt. The source defines, in namespace
# NAMESPACE, `embedded_files` (name, bytes) and `embedded_file_count`, as
# declared by HEADER.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" names "${NAMES}")
set(body "// Generated from the data files at build time; do not edit.\n#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\nnamespace {\n")
set(table "")
set(index 0)
foreach(name IN LISTS names)
  file(READ "${DIR}/${name}.txt" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(APPEND body "const unsigned char data${index}[] = {${hex}0};\n")
  string(APPEND table "    {\"${name}\", std::string_view(reinterpret_cast<const char*>(data${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\n")
string(APPEND body "const EmbeddedFile embedded_files[] = {\n${table}};\nconst std::size_t embedded_file_count = ${index};\n\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
