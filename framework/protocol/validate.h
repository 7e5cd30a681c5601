// Validation of a configuration against a Block: required attributes,
// block counts, at-least-one-of groups and attributes only the provider
// may set. Unknown values count as present.
//
// Thread-safety: pure function.
#ifndef FRAMEWORK_PROTOCOL_VALIDATE_H_
#define FRAMEWORK_PROTOCOL_VALIDATE_H_

#include "framework/protocol/diagnostics.h"
#include "framework/protocol/schema.h"
#include "framework/protocol/value.h"

namespace framework {

// `config` is an object of `block`'s implied type (null counts as empty).
Diagnostics ValidateConfig(const Block& block, const Value& config);

}  // namespace framework

#endif  // FRAMEWORK_PROTOCOL_VALIDATE_H_
