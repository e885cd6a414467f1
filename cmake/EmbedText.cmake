# cmake -DINPUT=<file> -DOUTPUT=<out.cpp> -DNAME=<function> -P EmbedText.cmake
#
# Writes a C++ source that defines `std::string_view fw::<NAME>()`, answering the bytes of INPUT
# unchanged (written as numbers, so no text in the file can end a literal early).
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _hex_length)
math(EXPR _size "${_hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
# 16 bytes a line.
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 _line)
string(REGEX REPLACE "(${_line})" "\\1\n    " _bytes "${_bytes}")
get_filename_component(_input_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${_input_name} at build time; do not edit.
#include <string_view>

namespace fw {
namespace {
constexpr unsigned char kBytes[${_size}] = {
    ${_bytes}};
}  // namespace

std::string_view ${NAME}() { return {reinterpret_cast<const char*>(kBytes), sizeof kBytes}; }

}  // namespace fw
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
