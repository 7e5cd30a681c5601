// Conversions between framework values and the DynamicValue messages of the
// provider protocol, for tests and drivers that play Terraform's part.
//
// Thread-safety: pure functions.
#ifndef FRAMEWORK_PLUGIN_TESTING_DYNAMIC_VALUE_H_
#define FRAMEWORK_PLUGIN_TESTING_DYNAMIC_VALUE_H_

#include "framework/status.h"
#include "framework/values/type.h"
#include "framework/values/value.h"
#include "proto/tfplugin5.pb.h"

namespace framework::plugin::testing {

// MessagePack-encodes `value` of `type`, as Terraform sends values.
StatusOr<tfplugin5::DynamicValue> ToDynamicValue(const Value& value, const Type& type);

// Decodes the MessagePack field, or the JSON field when that one is empty.
StatusOr<Value> FromDynamicValue(const tfplugin5::DynamicValue& dynamic, const Type& type);

}  // namespace framework::plugin::testing

#endif  // FRAMEWORK_PLUGIN_TESTING_DYNAMIC_VALUE_H_
