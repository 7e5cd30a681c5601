/*
 * Runs heap releases on a background thread that AfterCall starts on demand and wakes through
 * flags guarded by the mutex. Run waits for a request, lets the delay pass, then trims with the
 * mutex released.
 */
#include "framework/tf5server/memory_release.h"

#include "framework/tf5server/heap_trim.h"

namespace framework {

MemoryRelease::~MemoryRelease() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    // Moved out so that the join happens without the mutex, which Run needs in order to see
    // stopping_ and return.
    thread = std::move(thread_);
  }
  wake_.notify_one();
  if (thread.joinable()) thread.join();
}

void MemoryRelease::AfterCall(size_t bytes) {
  if (bytes < kLargeCallBytes) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    pending_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  wake_.notify_one();
}

bool MemoryRelease::started() const {
  std::lock_guard<std::mutex> lock(mu_);
  return thread_.joinable();
}

size_t MemoryRelease::releases() const {
  std::lock_guard<std::mutex> lock(mu_);
  return releases_;
}

void MemoryRelease::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    wake_.wait(lock, [this] { return pending_ || stopping_; });
    if (stopping_) return;
    if (wake_.wait_for(lock, kDelay, [this] { return stopping_; })) return;
    // Requests made during the delay are covered by this release; one arriving after the unlock
    // sets the flag again and gets another.
    pending_ = false;
    lock.unlock();
    ReturnFreeHeapMemory();
    lock.lock();
    ++releases_;
  }
}

}  // namespace framework
