// Cancellation: whether the caller still wants a request's answer, and if
// not, why. Requests and the waits between their attempts poll it.
//
// The two reasons end different things. The deadline ends every request at
// once. A stop ends everything that can end without losing track of a
// change: waits, reads, and writes that have not gone out; a write that has
// gone out runs on to its answer, within a grace period, so that what it
// did is known (http_transport.h says how).
#ifndef PKG_CLIENT_CANCELLATION_H_
#define PKG_CLIENT_CANCELLATION_H_

#include <chrono>

namespace client {

enum class Cancellation {
  kNone,              // the request goes on
  kCancelled,         // stopped by the caller (Terraform's Stop); writes
                      // that have gone out still run to their answer
  kDeadlineExceeded,  // the caller's deadline has passed
};

// How long a cancelled request, or a wait before a retry, may keep running
// before it notices.
inline constexpr std::chrono::milliseconds kCancelPollInterval{50};

}  // namespace client

#endif  // PKG_CLIENT_CANCELLATION_H_
