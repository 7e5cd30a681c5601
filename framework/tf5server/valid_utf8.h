// ValidUtf8: text made fit for a protobuf string field. Protocol strings
// must be valid UTF-8 (Terraform's parser refuses the whole message
// otherwise), but diagnostics quote input: attribute names, values, answers.
//
// Thread-safety: a pure function.
#ifndef FRAMEWORK_TF5SERVER_VALID_UTF8_H_
#define FRAMEWORK_TF5SERVER_VALID_UTF8_H_

#include <string>
#include <string_view>

namespace framework {

// `text` with every byte that does not belong to a well-formed UTF-8
// sequence (stray continuation bytes, truncated or overlong sequences,
// surrogates, code points past U+10FFFF) replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace framework

#endif  // FRAMEWORK_TF5SERVER_VALID_UTF8_H_
