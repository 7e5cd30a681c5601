// FaultPlan: transient failures the stand-in produces on purpose, so that
// clients' retries can be tried against it. Each fault counts the API
// requests of its methods and strikes every Nth of them: before anything is
// done, an answer 503 or 429 with a Retry-After header or a connection
// closed with no answer at all; or, after the request was carried out, its
// answer lost with the connection (as a proxy or a network may lose it).
//
// Thread-safe: every method may run on any worker thread.
#ifndef STANDIN_FAULT_PLAN_H_
#define STANDIN_FAULT_PLAN_H_

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/thread_annotations.h"

namespace standin {

struct Fault {
  enum class Kind {
    kStatus,     // answered `status`, nothing done
    kDrop,       // closed with no answer, nothing done
    kDropAfter,  // carried out, then closed with no answer
    // Carried out and answered as if the connection stayed open, then
    // closed: the client's next request finds its kept-alive connection gone.
    kCloseAfter,
  };
  Kind kind = Kind::kStatus;
  int status = 503;         // kStatus: 503 or 429
  std::string retry_after;  // kStatus: the Retry-After value; empty sends none
  int every = 1;            // strikes the Nth, 2Nth, ... matching request
  // Upper-case methods that count; empty counts every method.
  std::set<std::string> methods;
  // Strikes at most this many requests; 0 sets no limit.
  int64_t limit = 0;
};

class FaultPlan {
 public:
  // Adds a fault with a counter of its own.
  void Add(Fault fault);
  // No more faults; the counts of struck requests start again from 0.
  void Clear();
  // Counts `method` for every fault; the first fault that strikes it, if any.
  std::optional<Fault> Strike(const std::string& method);
  // Requests struck since the last Clear.
  int64_t Struck() const;

 private:
  struct Armed {
    Fault fault;
    int64_t seen = 0;
    int64_t struck = 0;
  };
  mutable std::mutex mutex_;
  std::vector<Armed> faults_ GUARDED_BY(mutex_);
  int64_t struck_ GUARDED_BY(mutex_) = 0;
};

}  // namespace standin

#endif  // STANDIN_FAULT_PLAN_H_
