# cmake -DINPUT=file.aml -DOUTPUT=file.cpp -DSYMBOL=name -P embed_binary.cmake
# Writes a C++ source defining `const std::vector<uint8_t> &sim::SYMBOL()` with the bytes
# of INPUT.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR byteCount "${hexLength} / 2")
# Sixteen bytes a line.
set(bytes "")
set(pos 0)
while(pos LESS hexLength)
  string(SUBSTRING "${hex}" ${pos} 32 chunk)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " chunk "${chunk}")
  string(APPEND bytes "    ${chunk}\n")
  math(EXPR pos "${pos} + 32")
endwhile()
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time; do not edit.
#include <cstdint>
#include <vector>

namespace sim {
const std::vector<uint8_t> &${SYMBOL}() {
    static const std::vector<uint8_t> bytes = {
${bytes}    };
    static_assert(${byteCount} > 0, \"empty input\");
    return bytes;
}
}  // namespace sim
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
