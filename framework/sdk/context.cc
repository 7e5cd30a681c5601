/*
 * Implements a cancellation state that copies share through one pointer, combining a flag with a
 * fixed deadline. Cancelling sets the flag under the mutex and wakes the waiters; expiry needs no
 * event, since it is found by comparing the clock with the deadline.
 */
#include "framework/sdk/context.h"

#include <condition_variable>
#include <mutex>

#include "base/thread_annotations.h"

namespace framework {

struct Context::State {
  Clock::time_point deadline = Clock::time_point::max();
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool cancelled GUARDED_BY(mu) = false;
};

Context::Context() : state_(std::make_shared<State>()) {}

Context Context::WithTimeout(Clock::duration timeout) {
  Context ctx;
  // The deadline is written before the context is handed out and not changed afterwards, which is
  // why it can be read without the mutex.
  ctx.state_->deadline = Clock::now() + timeout;
  return ctx;
}

bool Context::Cancelled() const {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->cancelled) return true;
  }
  return Clock::now() >= state_->deadline;
}

Context::Clock::time_point Context::deadline() const { return state_->deadline; }

void Context::Cancel() const {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->cancelled = true;
  }
  // Several threads may wait on copies of one context, so all are woken.
  state_->cv.notify_all();
}

bool Context::WaitFor(Clock::duration timeout) const {
  Clock::time_point now = Clock::now();
  Clock::time_point until = state_->deadline;
  // Comparing the durations first avoids overflowing now + timeout for a huge timeout. With 5 s
  // left, a timeout of 2 s waits 2 s and one of 10 s stops at the deadline.
  if (timeout < until - now) until = now + timeout;
  std::unique_lock<std::mutex> lock(state_->mu);
  // The predicate is checked before sleeping and after each wake-up, so an earlier Cancel returns
  // at once and a spurious wake-up does not end the wait.
  state_->cv.wait_until(lock, until, [this] { return state_->cancelled; });
  // Cancelled() locks the same non-recursive mutex, so it must be released first.
  lock.unlock();
  return Cancelled();
}

}  // namespace framework
