# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DFUNCTION=<name> -P EmbedText.cmake
# Writes a C++ source defining `std::string_view pelio::<name>()`, which
# returns the file's text as it stood at build time.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" n_hex)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Keep the lines of the generated source short (CMake's patterns have no
# repeat counts).
string(REPEAT "0x..," 24 line)
string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
math(EXPR n_bytes "${n_hex} / 2")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.
#include <string_view>

namespace {
const unsigned char kText[] = {
${bytes}0};
}  // namespace

namespace pelio {
std::string_view ${FUNCTION}() { return {reinterpret_cast<const char*>(kText), ${n_bytes}}; }
}  // namespace pelio
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
