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

}  // namespace framework

#endif  // FRAMEWORK_SDK_VALIDATE_H_
