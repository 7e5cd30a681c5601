/*
 * Turns Unix seconds into UTC text and reads JSON members that may be missing or of another type;
 * the type is tested before a string reference is taken, since get_ref throws on a mismatch.
 */
#include "standin/record_members.h"

#include <ctime>

namespace standin {

namespace {

constexpr char kZeroTime[] = "0001-01-01T00:00:00Z";

}  // namespace

std::string FormatRfc3339(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

Json MemberOr(const Json& record, const char* key, Json fallback) {
  auto it = record.find(key);
  return it == record.end() ? fallback : *it;
}

bool IsEmptyString(const Json& record, const char* key) {
  auto it = record.find(key);
  return it == record.end() || !it->is_string() || it->get_ref<const std::string&>().empty();
}

std::string IdText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
  return "";
}

bool IsUnsetTime(const Json& value) {
  return !value.is_string() || value.get_ref<const std::string&>().empty() ||
         value.get_ref<const std::string&>() == kZeroTime;
}

const Json* ObjectList(const Json& document, const char* key, const char* kind,
                       std::string* error) {
  // Cleared first, so that nullptr with an empty error means the list is absent, and nullptr with
  // a text means it is malformed.
  error->clear();
  auto it = document.find(key);
  if (it == document.end() || it->is_null()) return nullptr;
  if (!it->is_array()) {
    *error = std::string(kind) + " \"" + key + "\" must be a list";
    return nullptr;
  }
  for (const Json& item : *it) {
    if (!item.is_object()) {
      *error = std::string("items of ") + kind + " \"" + key + "\" must be objects";
      return nullptr;
    }
  }
  // Points into `document`, so it is valid only while the document lives and the list stays in
  // place.
  return &*it;
}

}  // namespace standin
