/*
 * Decides whether a failed attempt is repeated and how long to wait first. ShouldRetry goes by how
 * the attempt ended and looks at the HTTP status only when an answer came; the wait is either
 * BackoffDelay's doubling or what RetryAfterDelay reads from a header. Nothing here sleeps or
 * keeps state: the caller passes in the current time and the jitter.
 */
#include "pkg/client/retry_policy.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace client {

RetryPolicy RetryPolicy::WithRetries(int retries) {
  RetryPolicy policy;
  policy.max_attempts = 1 + std::max(retries, 0);
  return policy;
}

bool ShouldRetry(AttemptEnd end, long http_status, bool repeatable) {
  switch (end) {
    case AttemptEnd::kNotSent:
      return true;
    case AttemptEnd::kNoAnswer:
      return repeatable;
    case AttemptEnd::kFinal:
      return false;
    case AttemptEnd::kAnswered:
      break;
  }
  switch (http_status) {
    case 429:
    case 503:
      return true;
    case 502:
    case 504:
      return repeatable;
    default:
      return false;
  }
}

std::chrono::milliseconds BackoffDelay(const RetryPolicy& policy, int retry, double jitter) {
  std::chrono::milliseconds full = policy.first_backoff;
  // Stopping at the cap keeps a large `retry` from overflowing. With 500 ms and a cap of 3000,
  // retry 4 goes 500, 1000, 2000, 4000 and is then cut to 3000.
  for (int i = 1; i < retry && full < policy.max_backoff; ++i) full *= 2;
  full = std::min(full, policy.max_backoff);
  jitter = std::clamp(jitter, 0.0, 1.0);
  // Jitter 0.5 on 500 ms takes 125 and leaves 375. The cast drops fractions of what is taken, so
  // the wait rounds up.
  const auto taken = std::chrono::milliseconds(static_cast<int64_t>(full.count() * jitter / 2));
  return full - taken;
}

std::optional<std::chrono::milliseconds> RetryAfterDelay(std::string_view header,
                                                         std::chrono::system_clock::time_point now,
                                                         const RetryPolicy& policy) {
  while (!header.empty() && std::isspace(static_cast<unsigned char>(header.front())))
    header.remove_prefix(1);
  while (!header.empty() && std::isspace(static_cast<unsigned char>(header.back())))
    header.remove_suffix(1);
  if (header.empty()) return std::nullopt;
  std::chrono::milliseconds wait{0};
  if (std::all_of(header.begin(), header.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    // Anything past a day is capped anyway; the length check keeps the
    // arithmetic from overflowing.
    if (header.size() > 6) return policy.max_retry_after;
    wait = std::chrono::seconds(std::stoll(std::string(header)));
  } else {
    const time_t when = curl_getdate(std::string(header).c_str(), nullptr);
    if (when < 0) return std::nullopt;
    const auto at = std::chrono::system_clock::from_time_t(when);
    // Rounded up so that, below the cap, the wait does not end before the date.
    if (at > now) wait = std::chrono::ceil<std::chrono::milliseconds>(at - now);
  }
  return std::min(wait, policy.max_retry_after);
}

}  // namespace client
