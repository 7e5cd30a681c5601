#include "pkg/client/connection_pool.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace client {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

ConnectionPool::ConnectionPool(ConnectionPoolOptions options) : options_(options) {}

ConnectionPool::~ConnectionPool() {
  StopReaper();
  for (const PooledHandle& idle : idle_) Close(idle);
}

void ConnectionPool::StopReaper() {
  std::thread reaper;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    reaper = std::move(reaper_);
  }
  wake_reaper_.notify_all();
  if (reaper.joinable()) reaper.join();
}

ConnectionPool::TimePoint ConnectionPool::Now() const {
  return options_.clock ? options_.clock() : Clock::now();
}

void ConnectionPool::Close(PooledHandle handle) {
  if (handle.easy != nullptr) curl_easy_cleanup(handle.easy);
  if (handle.multi != nullptr) curl_multi_cleanup(handle.multi);
}

ConnectionPool::LendResult ConnectionPool::Lend(const std::function<bool()>& give_up,
                                                std::chrono::milliseconds poll,
                                                PooledHandle* handle) {
  PooledHandle made;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (lent_ >= options_.max_connections) {
      ++waiting_;
      while (lent_ >= options_.max_connections) {
        if (give_up) {
          // The caller's check runs without the pool's lock.
          lock.unlock();
          const bool giving_up = give_up();
          lock.lock();
          if (giving_up) {
            --waiting_;
            return LendResult::kGaveUp;
          }
          if (lent_ < options_.max_connections) break;
        }
        returned_.wait_for(lock, poll);
      }
      --waiting_;
    }
    ++lent_;
    ++traffic_;
    if (!idle_.empty()) {
      *handle = idle_.back();
      idle_.pop_back();
      // Keeps the handle's live connection; clears every option.
      curl_easy_reset(handle->easy);
      return LendResult::kLent;
    }
    made.fresh = true;
    ++connecting_;
    ++counts_.made;
  }
  made.easy = curl_easy_init();
  made.multi = curl_multi_init();
  if (made.easy == nullptr || made.multi == nullptr) {
    Return(made, /*reusable=*/false);
    return LendResult::kNoMemory;
  }
  // One connection per handle: a new one (a redirect elsewhere on the
  // origin's host, a fresh connection) replaces the old rather than joining
  // it, so a handle never holds connections nobody uses.
  curl_multi_setopt(made.multi, CURLMOPT_MAXCONNECTS, 1L);
  *handle = made;
  return LendResult::kLent;
}

void ConnectionPool::ForgetHandshakeLocked(PooledHandle* handle) {
  if (!handle->fresh) return;
  handle->fresh = false;
  --connecting_;
}

void ConnectionPool::Connected(PooledHandle* handle) {
  if (!handle->fresh) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ForgetHandshakeLocked(handle);
  carried_most_ = std::max(carried_most_, lent_ - connecting_ + idle_.size());
}

bool ConnectionPool::HandshakeQuiet(PooledHandle* handle) {
  PooledHandle closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!handle->fresh) return false;
    // Lent handles past their handshake hold a server thread for a request
    // that will end and hand it back: the server is not stuck on us.
    const bool busy_at_server = lent_ > connecting_;
    const bool untouched = handle->looked && handle->traffic_at_look == traffic_;
    handle->looked = true;
    handle->traffic_at_look = traffic_;
    // Fewer idle than the server has carried of ours at once: it has a
    // thread for this one too, and the handshake is merely slow.
    const bool may_hold_every_thread = !idle_.empty() && idle_.size() >= carried_most_;
    // A request waiting in the pool takes an idle handle as soon as it runs:
    // that one holds a thread for a moment, not for good.
    if (busy_at_server || waiting_ > 0 || !may_hold_every_thread || !untouched) return false;
    closing = idle_.front();
    idle_.erase(idle_.begin());
    ++counts_.closed_quiet;
    ++traffic_;
    handle->traffic_at_look = traffic_;
  }
  wake_reaper_.notify_one();
  Close(closing);
  return true;
}

void ConnectionPool::Return(PooledHandle handle, bool reusable) {
  bool keep = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --lent_;
    ++traffic_;
    last_use_ = Now();
    ForgetHandshakeLocked(&handle);
    const bool beyond_kept = idle_.size() >= options_.max_idle;
    const bool may_stay = !beyond_kept || options_.linger.count() > 0;
    if (reusable && handle.easy != nullptr && may_stay) {
      try {
        idle_.push_back(handle);
        keep = true;
        if (!reaper_.joinable() && !stopping_ && !options_.clock) {
          reaper_ = std::thread([this] { Reap(); });
        }
      } catch (const std::bad_alloc&) {
        if (keep) idle_.pop_back();
        keep = false;
      } catch (const std::system_error&) {
        // No reaper thread: lingering handles stay until the pool goes.
      }
    }
    if (!keep && handle.easy != nullptr) ++counts_.closed_on_return;
  }
  returned_.notify_all();
  // The last one back starts the linger of those idle.
  wake_reaper_.notify_one();
  if (!keep) Close(handle);
}

ConnectionPool::TimePoint ConnectionPool::TakeLingeringLocked(TimePoint now,
                                                              std::vector<PooledHandle>* closing) {
  // While anything is lent the pool is in use, and the next wave of
  // requests needs what the last one opened, however long a single
  // connection has sat idle: how busy the machine is decides when an idle
  // connection is next used, not whether it is needed.
  if (idle_.size() <= options_.max_idle || lent_ > 0) return TimePoint::max();
  const TimePoint due = last_use_ + options_.linger;
  if (due > now) return due;
  // The least recently used go; the kept ones are those used last.
  while (idle_.size() > options_.max_idle) {
    closing->push_back(idle_.front());
    idle_.erase(idle_.begin());
    ++counts_.closed_lingering;
  }
  return TimePoint::max();
}

ConnectionPool::TimePoint ConnectionPool::CloseLingering() {
  std::vector<PooledHandle> closing;
  TimePoint next;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    next = TakeLingeringLocked(Now(), &closing);
  }
  for (PooledHandle handle : closing) Close(handle);
  return next;
}

void ConnectionPool::Reap() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    std::vector<PooledHandle> closing;
    const TimePoint wake = TakeLingeringLocked(Clock::now(), &closing);
    if (!closing.empty()) {
      lock.unlock();
      for (PooledHandle handle : closing) Close(handle);
      lock.lock();
      continue;
    }
    if (wake == TimePoint::max()) {
      wake_reaper_.wait(lock);
    } else {
      wake_reaper_.wait_until(lock, wake);
    }
  }
}

std::size_t ConnectionPool::Idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_.size();
}

ConnectionPoolCounts ConnectionPool::Counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  ConnectionPoolCounts counts = counts_;
  counts.idle = idle_.size();
  return counts;
}

std::size_t ConnectionPool::Waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

}  // namespace client
