// Validation of a configuration against a Block: required attributes,
// block counts, at-least-one-of groups and attributes only the provider
// may set. Unknown values count as present.
//
// Thread-safety: pure function.
#ifndef FRAMEWORK_SDK_VALIDATE_H_
#define FRAMEWORK_SDK_VALIDATE_H_

#include "framework/sdk/diagnostics.h"
#include "framework/sdk/schema.h"
#include "framework/values/value.h"

namespace framework {

// `config` is an object of `block`'s implied type (null counts as empty).
Diagnostics ValidateConfig(const Block& block, const Value& config);

// Whether the value at `path` below `root`, every value on the way to it
// and everything inside it are known. A path that leads nowhere (an absent
// attribute, an index past the end) is known: its value is null.
bool IsWhollyKnownAt(const Value& root, const AttributePath& path);

}  // namespace framework

#endif  // FRAMEWORK_SDK_VALIDATE_H_
