// RetryTimer: the clocks, the pause and the random source that retrying
// needs, behind an interface so that tests drive time themselves instead of
// sleeping.
//
// Thread-safety: implementations must allow every method from any number of
// threads at once; SystemRetryTimer does.
#ifndef PKG_CLIENT_RETRY_TIMER_H_
#define PKG_CLIENT_RETRY_TIMER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>

#include "pkg/client/cancellation.h"

namespace client {

class RetryTimer {
 public:
  virtual ~RetryTimer() = default;
  // For the total bound of a request's retries.
  virtual std::chrono::steady_clock::time_point Now() = 0;
  // For reading a Retry-After date.
  virtual std::chrono::system_clock::time_point WallClock() = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
  // Uniform in [0, 1).
  virtual double Jitter() = 0;
};

// Real time, and a random source seeded at construction.
class SystemRetryTimer final : public RetryTimer {
 public:
  SystemRetryTimer();
  std::chrono::steady_clock::time_point Now() override;
  std::chrono::system_clock::time_point WallClock() override;
  void Sleep(std::chrono::milliseconds duration) override;
  double Jitter() override;

 private:
  std::mutex random_mutex_;
  std::minstd_rand random_;  // guarded by random_mutex_
};

// Waits `delay` on `timer` in slices of at most kCancelPollInterval, and
// returns what `cancelled` says as soon as it says anything but kNone (an
// empty `cancelled` never cancels). kNone means the whole wait passed.
Cancellation WaitUnlessCancelled(RetryTimer& timer, std::chrono::milliseconds delay,
                                 const std::function<Cancellation()>& cancelled);

}  // namespace client

#endif  // PKG_CLIENT_RETRY_TIMER_H_
