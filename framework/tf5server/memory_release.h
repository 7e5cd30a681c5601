// MemoryRelease: hands freed heap memory back to the system after large
// calls.
//
// Decoding a large request or building a large state (a configuration of a
// million small items, a listing of thousands of rules) allocates millions
// of small value nodes. Once freed they stay in the allocator's per-thread
// arenas, which are not given back on their own: without a release the
// provider keeps its peak size for the rest of the run, and each further
// large call can add another arena's worth. A release (malloc_trim) walks the
// whole heap, tens of milliseconds after a large call, so it runs on a
// thread of its own, shortly after the answer has gone out, rather than on
// the call's path; releases asked for in quick succession run once.
//
// The thread starts with the first large call, so a provider that never
// sees one never pays for it.
//
// Thread-safety: AfterCall may be called from any number of threads.
#ifndef FRAMEWORK_TF5SERVER_MEMORY_RELEASE_H_
#define FRAMEWORK_TF5SERVER_MEMORY_RELEASE_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "base/thread_annotations.h"

namespace framework {

class MemoryRelease {
 public:
  // Calls that move this many bytes of request and answer together are
  // large: their values take tens of times their encoded size.
  static constexpr size_t kLargeCallBytes = 64 << 10;

  MemoryRelease() = default;
  // Stops the thread, if it was started, without a last release.
  ~MemoryRelease();
  MemoryRelease(const MemoryRelease&) = delete;
  MemoryRelease& operator=(const MemoryRelease&) = delete;

  // Tells that a call has moved `bytes` of request and answer; from
  // kLargeCallBytes on, a release follows shortly.
  void AfterCall(size_t bytes);

  // Whether the release thread has been started (for tests).
  bool started() const;
  // How many releases have run (for tests).
  size_t releases() const;

 private:
  // Long enough for the answer of the call that asked for the release to be
  // sent and its values freed.
  static constexpr std::chrono::milliseconds kDelay{50};

  void Run();

  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool pending_ GUARDED_BY(mu_) = false;
  bool stopping_ GUARDED_BY(mu_) = false;
  size_t releases_ GUARDED_BY(mu_) = 0;
  std::thread thread_ GUARDED_BY(mu_);
};

}  // namespace framework

#endif  // FRAMEWORK_TF5SERVER_MEMORY_RELEASE_H_
