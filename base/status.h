// Status and StatusOr: errors as values. A status carries the text the user
// reads and a small code that callers branch on; code never compares the
// text. Shared by the framework and the service client, which depend on
// nothing else of each other.
//
// Thread-safety: plain values; distinct objects may be used from any thread.
#ifndef BASE_STATUS_H_
#define BASE_STATUS_H_

#include <cassert>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace base {

// What kind of failure a status is; the values follow the gRPC and Abseil
// codes of the same names, and kOutcomeUnknown, which neither has, lies
// outside their range.
enum class StatusCode : int {
  kOk = 0,
  kCancelled = 1,
  kUnknown = 2,
  kInvalidArgument = 3,
  kDeadlineExceeded = 4,
  kNotFound = 5,
  kPermissionDenied = 7,
  kInternal = 13,
  kUnavailable = 14,
  kUnauthenticated = 16,
  // A write that may or may not have been carried out: it reached the
  // service (or may have) and no answer came. The caller cannot tell
  // whether the object it asked for exists; it must look before writing
  // again. Not kUnavailable, which says the write can be tried again.
  kOutcomeUnknown = 100,
};

// [[nodiscard]]: a status that nobody looks at is a lost error; the build
// makes ignoring one an error (-Werror=unused-result).
class [[nodiscard]] Status {
 public:
  // The default status is success; it holds no text and allocates nothing.
  Status() = default;
  static Status Ok() { return Status(); }
  // An error of the given kind; kOk is not an error and reads as kUnknown.
  static Status Error(StatusCode code, std::string message) {
    assert(code != StatusCode::kOk);
    return Status(code == StatusCode::kOk ? StatusCode::kUnknown : code, std::move(message));
  }
  // An error whose kind nobody said: kUnknown.
  static Status Error(std::string message) {
    return Status(StatusCode::kUnknown, std::move(message));
  }

  bool ok() const { return code_ == StatusCode::kOk; }
  StatusCode code() const { return code_; }
  // Empty for a success.
  const std::string& message() const {
    static const std::string kEmpty;
    return message_ ? *message_ : kEmpty;
  }

 private:
  Status(StatusCode code, std::string message) : code_(code), message_(std::move(message)) {}
  StatusCode code_ = StatusCode::kOk;
  std::optional<std::string> message_;
};

// "NotFound" for kNotFound and so on; for test output and logs.
inline std::string_view StatusCodeName(StatusCode code) {
  switch (code) {
    case StatusCode::kOk:
      return "Ok";
    case StatusCode::kCancelled:
      return "Cancelled";
    case StatusCode::kUnknown:
      return "Unknown";
    case StatusCode::kInvalidArgument:
      return "InvalidArgument";
    case StatusCode::kDeadlineExceeded:
      return "DeadlineExceeded";
    case StatusCode::kNotFound:
      return "NotFound";
    case StatusCode::kPermissionDenied:
      return "PermissionDenied";
    case StatusCode::kInternal:
      return "Internal";
    case StatusCode::kUnavailable:
      return "Unavailable";
    case StatusCode::kUnauthenticated:
      return "Unauthenticated";
    case StatusCode::kOutcomeUnknown:
      return "OutcomeUnknown";
  }
  return "Unknown";
}

// Lets GoogleTest print a code by name.
inline void PrintTo(StatusCode code, std::ostream* out) { *out << StatusCodeName(code); }

// Either a value or the error that prevented it.
template <typename T>
class [[nodiscard]] StatusOr {
 public:
  StatusOr(T value) : rep_(std::move(value)) {}        // NOLINT: implicit by design
  StatusOr(Status status) : rep_(std::move(status)) {  // NOLINT
    assert(!std::get<Status>(rep_).ok());
  }

  bool ok() const { return std::holds_alternative<T>(rep_); }
  Status status() const { return ok() ? Status::Ok() : std::get<Status>(rep_); }

  const T& value() const& { return std::get<T>(rep_); }
  T& value() & { return std::get<T>(rep_); }
  T&& value() && { return std::get<T>(std::move(rep_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

 private:
  std::variant<T, Status> rep_;
};

}  // namespace base

#endif  // BASE_STATUS_H_
