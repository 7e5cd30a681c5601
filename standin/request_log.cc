/*
 * Keeps recent requests in a mutex-guarded deque that drops its oldest entry before it would
 * outgrow the capacity, and wakes the waiters on each addition.
 */
#include "standin/request_log.h"

#include <algorithm>
#include <ranges>
#include <utility>

namespace standin {

RequestLog::RequestLog(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

void RequestLog::Add(Server::RecordedRequest request) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (requests_.size() == capacity_) requests_.pop_front();
  requests_.push_back(std::move(request));
  added_.notify_all();
}

std::vector<Server::RecordedRequest> RequestLog::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {requests_.begin(), requests_.end()};
}

void RequestLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

bool RequestLog::WaitFor(const std::function<bool(const Server::RecordedRequest&)>& matches,
                         std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate runs before the first sleep and after each wake-up; the wait releases the lock
  // while sleeping, so Add can get in.
  return added_.wait_for(lock, timeout, [&] { return std::ranges::any_of(requests_, matches); });
}

}  // namespace standin
