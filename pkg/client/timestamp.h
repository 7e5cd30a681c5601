// Timestamp: an instant with the UTC offset it was written with, as the
// service's records carry it in RFC 3339 text.
//
// Thread-safety: a plain value.
#ifndef PKG_CLIENT_TIMESTAMP_H_
#define PKG_CLIENT_TIMESTAMP_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/client/status.h"

namespace client {

struct Timestamp {
  // Seconds from 1970-01-01T00:00:00Z to 0001-01-01T00:00:00Z, the instant
  // that a never-set timestamp holds.
  static constexpr int64_t kZeroUnixSeconds = -62135596800;

  int64_t unix_seconds = kZeroUnixSeconds;
  int32_t nanos = 0;               // 0 to 999,999,999
  int32_t utc_offset_seconds = 0;  // east of UTC; 0 writes "Z"

  bool IsZero() const { return unix_seconds == kZeroUnixSeconds && nanos == 0; }

  // "2006-01-02T15:04:05.5+07:00": as many fraction digits as needed, "Z"
  // for a zero offset. Fails for years outside 0 to 9999.
  StatusOr<std::string> ToRfc3339() const;
  // Strict RFC 3339 (upper-case "T" and "Z", one to nine fraction digits).
  static StatusOr<Timestamp> ParseRfc3339(std::string_view text);

  bool operator==(const Timestamp&) const = default;
};

}  // namespace client

#endif  // PKG_CLIENT_TIMESTAMP_H_
