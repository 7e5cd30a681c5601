// Cancellation: whether the caller still wants a request's answer, and if
// not, why. Requests and the waits between their attempts poll it.
#ifndef PKG_CLIENT_CANCELLATION_H_
#define PKG_CLIENT_CANCELLATION_H_

#include <chrono>

namespace client {

enum class Cancellation {
  kNone,              // the request goes on
  kCancelled,         // stopped by the caller (Terraform's Stop)
  kDeadlineExceeded,  // the caller's deadline has passed
};

// How long a cancelled request, or a wait before a retry, may keep running
// before it notices.
inline constexpr std::chrono::milliseconds kCancelPollInterval{50};

}  // namespace client

#endif  // PKG_CLIENT_CANCELLATION_H_
