// Resource IDs of objects that the service numbers: the number's decimal
// text, written and read back by one pair of functions so that every type
// that the service numbers reads its IDs the same way (and refuses the same
// texts with the same words).
//
// Thread-safety: pure functions.
#ifndef PKG_TF_NUMERIC_ID_H_
#define PKG_TF_NUMERIC_ID_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace tf {

// The decimal text of `id`, as it goes into a resource ID ("-" before a
// negative one).
std::string NumericIdText(int64_t id);

// The number that `text` spells: base 10, the whole text, one optional
// leading "+" or "-", no spaces, no other base; a 64-bit signed range.
// Errors have the code kInvalidArgument and name the text and `what` (say
// "rule id"): `parsing rule id "x": not a base-10 integer`, or `...: value
// out of range` for digits beyond the range.
base::StatusOr<int64_t> ParseNumericId(std::string_view text, std::string_view what);

}  // namespace tf

#endif  // PKG_TF_NUMERIC_ID_H_
