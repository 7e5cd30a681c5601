// A bounded, thread-safe record of the most recent API requests.

#ifndef STANDIN_REQUEST_LOG_H_
#define STANDIN_REQUEST_LOG_H_

#include <cstddef>
#include <deque>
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

 private:
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<Server::RecordedRequest> requests_ GUARDED_BY(mutex_);
};

}  // namespace standin

#endif  // STANDIN_REQUEST_LOG_H_
