/*
 * Checks the retry rules as tables of inputs and expected results, then the cancellable wait
 * against a timer whose clock moves only through Sleep. That timer also records each sleep, so the
 * wait tests take no real time and can compare the exact slices slept. The loops use EXPECT, so
 * one failing row does not hide the rows after it.
 */
#include "pkg/client/retry_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "pkg/client/retry_timer.h"

namespace client {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ShouldRetry, TransientFailuresOnlyAndNeverALostCreate) {
  struct Case {
    const char* name;
    AttemptEnd end;
    long status;
    bool repeatable;
    bool retry;
  };
  // Create rows pass `repeatable` as false and read rows as true. 429, 503 and a refused
  // connection retry either way, while 502, 504 and a dropped connection turn on that flag alone.
  const Case cases[] = {
      {"503 create", AttemptEnd::kAnswered, 503, false, true},
      {"503 read", AttemptEnd::kAnswered, 503, true, true},
      {"429 create", AttemptEnd::kAnswered, 429, false, true},
      {"429 read", AttemptEnd::kAnswered, 429, true, true},
      {"502 read", AttemptEnd::kAnswered, 502, true, true},
      {"504 read", AttemptEnd::kAnswered, 504, true, true},
      {"502 create", AttemptEnd::kAnswered, 502, false, false},
      {"504 create", AttemptEnd::kAnswered, 504, false, false},
      {"500 read", AttemptEnd::kAnswered, 500, true, false},
      {"400 read", AttemptEnd::kAnswered, 400, true, false},
      {"404 read", AttemptEnd::kAnswered, 404, true, false},
      {"401 read", AttemptEnd::kAnswered, 401, true, false},
      {"200 read", AttemptEnd::kAnswered, 200, true, false},
      {"refused create", AttemptEnd::kNotSent, 0, false, true},
      {"refused read", AttemptEnd::kNotSent, 0, true, true},
      {"dropped read", AttemptEnd::kNoAnswer, 0, true, true},
      {"dropped create", AttemptEnd::kNoAnswer, 0, false, false},
      {"cancelled read", AttemptEnd::kFinal, 0, true, false},
      {"cancelled create", AttemptEnd::kFinal, 0, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShouldRetry(c.end, c.status, c.repeatable), c.retry) << c.name;
  }
}

TEST(BackoffDelay, DoublesUpToTheCapAndJitterTakesAtMostHalf) {
  RetryPolicy policy;
  policy.first_backoff = milliseconds(500);
  // Not a doubling of 500, so retry 4 has to be cut from 4000 instead of landing on the cap by
  // itself.
  policy.max_backoff = milliseconds(3000);
  struct Case {
    int retry;
    double jitter;
    milliseconds wait;
  };
  // At retry 2 with jitter 0.999, 499.5 ms would be taken; that is cut to 499 and leaves 501.
  // Retry 40 would overflow if the doubling went on past the cap.
  const Case cases[] = {
      {1, 0.0, milliseconds(500)},   {2, 0.0, milliseconds(1000)},  {3, 0.0, milliseconds(2000)},
      {4, 0.0, milliseconds(3000)},  {40, 0.0, milliseconds(3000)}, {1, 0.5, milliseconds(375)},
      {2, 0.999, milliseconds(501)}, {4, 1.0, milliseconds(1500)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BackoffDelay(policy, c.retry, c.jitter), c.wait)
        << "retry " << c.retry << " jitter " << c.jitter;
  }
}

TEST(RetryAfterDelay, SecondsOrADateCappedAndNothingForNonsense) {
  RetryPolicy policy;
  policy.max_retry_after = seconds(30);
  // Wed, 21 Oct 2015 07:28:00 GMT
  const auto now = std::chrono::system_clock::from_time_t(1445412480);
  struct Case {
    const char* header;
    std::optional<milliseconds> wait;
  };
  // The date rows are read against 07:28:00: five seconds ahead waits 5 s, a minute back waits
  // nothing, and 09:00 is cut to the cap. The twenty-digit row is too large for std::stoll, which
  // would throw, so it must be answered by its length alone.
  const Case cases[] = {
      {"0", milliseconds(0)},
      {"2", seconds(2)},
      {" 7 ", seconds(7)},
      {"31", seconds(30)},
      {"99999999999999999999", seconds(30)},
      {"Wed, 21 Oct 2015 07:28:05 GMT", seconds(5)},
      {"Wed, 21 Oct 2015 07:27:00 GMT", milliseconds(0)},
      {"Wed, 21 Oct 2015 09:00:00 GMT", seconds(30)},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RetryAfterDelay(c.header, now, policy), c.wait) << '"' << c.header << '"';
  }
}

TEST(RetryPolicy, WithRetriesCountsTheFirstAttemptAndZeroTurnsRetryingOff) {
  EXPECT_EQ(RetryPolicy::WithRetries(4).max_attempts, 5);
  EXPECT_TRUE(RetryPolicy::WithRetries(1).Retries());
  EXPECT_FALSE(RetryPolicy::WithRetries(0).Retries());
  // Without the clamp to zero, -3 would give max_attempts of -2 instead of 1.
  EXPECT_FALSE(RetryPolicy::WithRetries(-3).Retries());
  EXPECT_FALSE(RetryPolicy().Retries());
}

// Time that passes only when slept, with the sleeps on record.
class FakeTimer final : public RetryTimer {
 public:
  std::chrono::steady_clock::time_point Now() override { return now_; }
  // WaitUnlessCancelled measures time with Now() alone, so a fixed wall clock is enough here.
  std::chrono::system_clock::time_point WallClock() override {
    return std::chrono::system_clock::time_point();
  }
  void Sleep(milliseconds duration) override {
    sleeps.push_back(duration);
    // Without this step the time left would never shrink, and a wait that nobody cancels would
    // loop forever.
    now_ += duration;
  }
  double Jitter() override { return 0; }

  std::vector<milliseconds> sleeps;

 private:
  std::chrono::steady_clock::time_point now_;
};

TEST(WaitUnlessCancelled, WaitsTheWholeDelayInPollSlices) {
  FakeTimer timer;
  // The empty function never cancels, so the wait runs out. Two whole slices and the last 20 ms
  // make up 120, which holds only while kCancelPollInterval is 50 ms.
  EXPECT_EQ(WaitUnlessCancelled(timer, milliseconds(120), {}), Cancellation::kNone);
  EXPECT_EQ(timer.sleeps, (std::vector<milliseconds>{kCancelPollInterval, kCancelPollInterval,
                                                     milliseconds(20)}));
}

TEST(WaitUnlessCancelled, StopEndsTheWaitAtTheNextLook) {
  struct Case {
    const char* name;
    int looks_before_stop;  // how many looks see no cancellation first
    Cancellation why;
  };
  const Case cases[] = {
      {"stopped before the wait", 0, Cancellation::kCancelled},
      {"stopped during the wait", 2, Cancellation::kCancelled},
      {"deadline during the wait", 1, Cancellation::kDeadlineExceeded},
  };
  for (const Case& c : cases) {
    FakeTimer timer;
    int looks = 0;
    // The count goes up after the comparison: with looks_before_stop at 2, the first two looks see
    // kNone and the third returns `why`, after two sleeps.
    auto cancelled = [&] { return looks++ < c.looks_before_stop ? Cancellation::kNone : c.why; };
    // The delay is far longer than the few slices slept, so only the cancellation can end the
    // wait.
    EXPECT_EQ(WaitUnlessCancelled(timer, seconds(30), cancelled), c.why) << c.name;
    // Each look but the last was followed by one poll slice of sleep.
    EXPECT_EQ(timer.sleeps.size(), static_cast<size_t>(c.looks_before_stop)) << c.name;
  }
}

}  // namespace
}  // namespace client
