# cmake -DINPUT=<descriptor set> -DOUTPUT=<.cc> -P embed_descriptor_set.cmake
#
# Writes the descriptor set that protoc produced as the bytes behind
# proto::DescriptorSet() (descriptor_set.h).
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# Lines of 16 bytes keep the file readable in a diff or an editor.
string(REGEX REPLACE "(('[^']+',){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}"
"// Generated from the protocol's .proto files at build time; do not edit.
#include \"proto/descriptor_set.h\"

namespace proto {
namespace {
constexpr char kBytes[] = {
    ${bytes}};
}  // namespace

std::string_view DescriptorSet() { return std::string_view(kBytes, ${size}); }

}  // namespace proto
")
