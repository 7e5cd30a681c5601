/*
 * Supplies the real clocks, sleep and randomness for retry waits, and a wait that can be cut
 * short. WaitUnlessCancelled reaches time only through the RetryTimer it is given, so a fake clock
 * drives it as well as the real one.
 */
#include "pkg/client/retry_timer.h"

#include <algorithm>
#include <thread>

namespace client {

SystemRetryTimer::SystemRetryTimer() : random_(std::random_device()()) {}

std::chrono::steady_clock::time_point SystemRetryTimer::Now() {
  return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point SystemRetryTimer::WallClock() {
  return std::chrono::system_clock::now();
}

void SystemRetryTimer::Sleep(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

double SystemRetryTimer::Jitter() {
  // Drawing a number changes the generator's state, so concurrent callers must take turns.
  std::lock_guard<std::mutex> lock(random_mutex_);
  return std::uniform_real_distribution<double>(0.0, 1.0)(random_);
}

Cancellation WaitUnlessCancelled(RetryTimer& timer, std::chrono::milliseconds delay,
                                 const std::function<Cancellation()>& cancelled) {
  const auto end = timer.Now() + delay;
  for (;;) {
    // Asked before the time is checked, so a cancellation is reported even when `delay` is zero.
    if (cancelled) {
      Cancellation why = cancelled();
      if (why != Cancellation::kNone) return why;
    }
    // Rounding up keeps a remainder under one millisecond from reading as zero and ending the wait
    // early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - timer.Now());
    if (left <= std::chrono::milliseconds::zero()) return Cancellation::kNone;
    timer.Sleep(std::min(left, kCancelPollInterval));
  }
}

}  // namespace client
