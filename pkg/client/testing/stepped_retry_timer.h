// SteppedRetryTimer: a RetryTimer for tests in which time passes only when
// the transport sleeps, so that a test of waits and limits runs at once and
// never depends on how fast the machine is.
//
// Thread-safety: for one request at a time; the transport sleeps on the
// requesting thread.
#ifndef PKG_CLIENT_TESTING_STEPPED_RETRY_TIMER_H_
#define PKG_CLIENT_TESTING_STEPPED_RETRY_TIMER_H_

#include <chrono>

#include "pkg/client/retry_timer.h"

namespace client::test_doubles {

class SteppedRetryTimer final : public RetryTimer {
 public:
  std::chrono::steady_clock::time_point Now() override { return now_; }
  std::chrono::system_clock::time_point WallClock() override {
    return std::chrono::system_clock::time_point();
  }
  void Sleep(std::chrono::milliseconds duration) override { now_ += duration; }
  double Jitter() override { return 0; }

 private:
  std::chrono::steady_clock::time_point now_;
};

}  // namespace client::test_doubles

#endif  // PKG_CLIENT_TESTING_STEPPED_RETRY_TIMER_H_
