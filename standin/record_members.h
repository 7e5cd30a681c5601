// Reading and stamping the members of stored records (rules, compute groups,
// organisations), shared by the stores and by seeding.
//
// Free functions on values; thread-safe.

#ifndef STANDIN_RECORD_MEMBERS_H_
#define STANDIN_RECORD_MEMBERS_H_

#include <cstdint>
#include <functional>
#include <string>

#include "standin/api_result.h"

namespace standin {

// The user id that the stand-in writes as the creator of everything.
inline constexpr int64_t kStandinUserId = 7;

// Gives the current time in Unix seconds; tests pass a fixed one.
using Clock = std::function<int64_t()>;

// "2023-11-14T22:13:20Z": the service's time stamps, in UTC.
std::string FormatRfc3339(int64_t unix_seconds);

// The member's value, or `fallback` when the record lacks it.
Json MemberOr(const Json& record, const char* key, Json fallback);

// True when the member is missing, not text, or empty text.
bool IsEmptyString(const Json& record, const char* key);

// An id given as text or as an integer, as text; empty for anything else.
std::string IdText(const Json& value);

// True for a time stamp that a client left unset: not text, empty, or Go's
// zero time.
bool IsUnsetTime(const Json& value);

// The list member `key` of a seed or state document, whose items must be
// objects: nullptr when the document lacks it (or holds null), and also
// nullptr, with `error` filled, when it is no such list. `kind` starts the
// complaint ("seed member").
const Json* ObjectList(const Json& document, const char* key, const char* kind, std::string* error);

}  // namespace standin

#endif  // STANDIN_RECORD_MEMBERS_H_
