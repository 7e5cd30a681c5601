// A bounded, thread-safe record of the most recent API requests.

#ifndef STANDIN_REQUEST_LOG_H_
#define STANDIN_REQUEST_LOG_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "base/thread_annotations.h"
#include "standin/standin_server.h"

namespace standin {

class RequestLog {
 public:
  // Keeps at most `capacity` requests (at least one); the oldest go first.
  explicit RequestLog(size_t capacity);

  void Add(Server::RecordedRequest request);
  std::vector<Server::RecordedRequest> Snapshot() const;
  void Clear();
  // True once a kept request matches (one recorded before the call
  // counts); false when none has after `timeout`. `matches` runs under the
  // record's lock and must not call back into it.
  bool WaitFor(const std::function<bool(const Server::RecordedRequest&)>& matches,
               std::chrono::milliseconds timeout) const;

 private:
  const size_t capacity_;
  mutable std::mutex mutex_;
  mutable std::condition_variable added_;
  std::deque<Server::RecordedRequest> requests_ GUARDED_BY(mutex_);
};

}  // namespace standin

#endif  // STANDIN_REQUEST_LOG_H_
