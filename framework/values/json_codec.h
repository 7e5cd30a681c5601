// JSON encoding of Terraform values, as carried in the json field of a
// DynamicValue and in stored state (UpgradeResourceState's raw state). The
// schema's Type drives both directions. Numbers keep their full precision;
// values of the dynamic pseudo-type are {"value": V, "type": T}.
//
// Thread-safety: stateless functions.
#ifndef FRAMEWORK_VALUES_JSON_CODEC_H_
#define FRAMEWORK_VALUES_JSON_CODEC_H_

#include <string>
#include <string_view>

#include "base/json_quote.h"
#include "framework/status.h"
#include "framework/values/type.h"
#include "framework/values/value.h"

namespace framework {

// Decodes the JSON document `text` as a value of `type`. Members of an
// object that its type lacks are ignored (state written under an older
// schema may hold them) and missing ones decode as null. As Terraform does,
// a string type also takes a JSON number or bool (as its text), a number
// type a string holding a number, and a bool type the strings "true" and
// "false".
StatusOr<Value> DecodeJson(std::string_view text, const Type& type);

// Appends the compact JSON encoding of `value` as `type` to `*out`. Fails
// for unknown values (JSON has no form for them) and for values that do not
// conform to the type.
Status EncodeJson(const Value& value, const Type& type, std::string* out);

// Appends `text` as a quoted JSON string with the necessary escapes.
using base::AppendJsonQuoted;

}  // namespace framework

#endif  // FRAMEWORK_VALUES_JSON_CODEC_H_
