// The default text form of a decoded JSON value (objects, lists, strings,
// numbers, booleans and null), as the service's error
// summaries show it: map[key:value ...] with keys in ascending order,
// [a b] for arrays, strings unquoted, <nil> for null, and numbers in their
// shortest form, in exponent form below 1e-4 or from 1e+06 on.
#ifndef PKG_TF_GATEWAY_DEFAULT_TEXT_H_
#define PKG_TF_GATEWAY_DEFAULT_TEXT_H_

#include <string>

#include "framework/values/value.h"

namespace tf {

std::string DefaultText(const framework::Value& value);

// The shortest text of `value` in the same form, e.g. "401", "12.9",
// "1.234567e+06", "1e-05".
std::string DefaultNumberText(double value);

}  // namespace tf

#endif  // PKG_TF_GATEWAY_DEFAULT_TEXT_H_
