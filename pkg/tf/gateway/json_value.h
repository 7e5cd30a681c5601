// Decoding of the service's JSON answers into framework values, the way a
// generic decoder reads them: objects become Objects, arrays Lists, and every
// number a double.
#ifndef PKG_TF_GATEWAY_JSON_VALUE_H_
#define PKG_TF_GATEWAY_JSON_VALUE_H_

#include <string_view>

#include "framework/values/value.h"
#include "pkg/client/status.h"

namespace tf {

// Decodes the first JSON value of `text`; whatever follows it is ignored.
// Errors carry the decoder's message ("EOF" for an empty text, "invalid
// character '<' looking for beginning of value" for an HTML page, "invalid
// character '[' exceeded max depth (1000 nested arrays and objects)" past
// client::kMaxJsonNestingDepth).
client::StatusOr<framework::Value> DecodeFirstJsonValue(std::string_view text);

}  // namespace tf

#endif  // PKG_TF_GATEWAY_JSON_VALUE_H_
