// RetryPolicy: which failed requests are sent again, and after how long.
//
// Only failures that leave the service unchanged, or that repeating cannot
// make worse, are retried:
//   - answers 429 and 503 to any request: the service says it did not carry
//     the request out;
//   - answers 502 and 504, and a connection that drops after the request was
//     sent, only for a request that is safe to repeat (a read, a delete, an
//     update of a known object): a proxy or the network may have lost the
//     answer of a request the service did carry out;
//   - a connection that could not be made (refused, reset while connecting,
//     the name not resolved), for every request: nothing was sent.
// Everything else (any other status, a cancellation, a refused redirect, a
// request that cannot go out as given) is final. A create that may have
// reached the service is never sent again: the object might exist already.
//
// The waits grow exponentially with jitter, a Retry-After the service sends
// (seconds or an HTTP date) is honoured up to a cap, and all waits of one
// request stay within a total bound.
//
// Thread-safety: plain values and pure functions.
#ifndef PKG_CLIENT_RETRY_POLICY_H_
#define PKG_CLIENT_RETRY_POLICY_H_

#include <chrono>
#include <optional>
#include <string_view>

namespace client {

// The retries a provider makes when its settings leave them out: five
// attempts in all.
inline constexpr int kDefaultMaxRetries = 4;

struct RetryPolicy {
  // Attempts in all, the first included; 1 sends every request once.
  int max_attempts = 1;
  // The wait before the first retry; each later one doubles, up to
  // max_backoff. Jitter takes a random part of it away (see BackoffDelay).
  std::chrono::milliseconds first_backoff{500};
  std::chrono::milliseconds max_backoff{8000};
  // A Retry-After asking for longer is cut to this.
  std::chrono::milliseconds max_retry_after{30000};
  // A retry whose wait would end later than this after the first attempt
  // began is not made: the last answer stands.
  std::chrono::milliseconds max_total{60000};

  // `retries` retries after the first attempt (negative reads as 0), with
  // the default waits.
  static RetryPolicy WithRetries(int retries);
  bool Retries() const { return max_attempts > 1; }
};

// How one attempt ended, as far as retrying is concerned.
enum class AttemptEnd {
  kAnswered,  // an HTTP answer came, whatever its status
  kNotSent,   // no connection: the request never left
  kNoAnswer,  // the connection dropped or timed out after the request went
  kFinal,     // a failure no retry can mend (cancelled, refused, malformed)
};

// Whether an attempt that ended so is worth another. `http_status` counts
// only for kAnswered; `repeatable` says whether sending the request twice
// does no more than sending it once.
bool ShouldRetry(AttemptEnd end, long http_status, bool repeatable);

// The wait before retry number `retry` (1 for the first): first_backoff
// doubled retry-1 times, capped at max_backoff, of which up to half is taken
// away by `jitter` (in [0, 1)), so that clients failed by the same outage do
// not come back in step.
std::chrono::milliseconds BackoffDelay(const RetryPolicy& policy, int retry, double jitter);

// The wait a Retry-After header asks for: delay-seconds ("120") or an HTTP
// date ("Wed, 21 Oct 2015 07:28:00 GMT") read against `now` (a date past
// is no wait), capped at policy.max_retry_after. Nothing for an empty or
// unreadable value.
std::optional<std::chrono::milliseconds> RetryAfterDelay(std::string_view header,
                                                         std::chrono::system_clock::time_point now,
                                                         const RetryPolicy& policy);

}  // namespace client

#endif  // PKG_CLIENT_RETRY_POLICY_H_
