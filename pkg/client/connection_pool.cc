#include "pkg/client/connection_pool.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace client {
namespace {

using Clock = std::chrono::steady_clock;

// Before any handshake has been seen, how long one may take before the
// server is taken to be out of threads.
constexpr Clock::duration kFirstHandshakeAllowance = std::chrono::seconds(1);
// A handshake counts as held up once it takes this many times the fastest
// one seen, and at least kMinimumHandshakeAllowance: a server with a free
// thread answers every handshake about as fast.
constexpr int kHandshakeAllowanceFactor = 4;
constexpr Clock::duration kMinimumHandshakeAllowance = std::chrono::milliseconds(20);

}  // namespace

ConnectionPool::ConnectionPool(ConnectionPoolOptions options) : options_(options) {}

ConnectionPool::~ConnectionPool() {
  StopReaper();
  for (const IdleHandle& idle : idle_) Close(idle.handle);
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
    while (lent_ >= options_.max_connections) {
      if (give_up) {
        // The caller's check runs without the pool's lock.
        lock.unlock();
        const bool giving_up = give_up();
        lock.lock();
        if (giving_up) return LendResult::kGaveUp;
        if (lent_ < options_.max_connections) break;
      }
      returned_.wait_for(lock, poll);
    }
    ++lent_;
    if (!idle_.empty()) {
      *handle = idle_.back().handle;
      idle_.pop_back();
      // Keeps the handle's live connection; clears every option.
      curl_easy_reset(handle->easy);
      return LendResult::kLent;
    }
    made.fresh = true;
    made.connect_started = Clock::now();
    try {
      connecting_since_.insert(made.connect_started);
    } catch (const std::bad_alloc&) {
      made.fresh = false;  // unwatched, which only loses the starvation guard
    }
  }
  // The reaper watches the new connection's handshake.
  wake_reaper_.notify_one();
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
  auto entry = connecting_since_.find(handle->connect_started);
  if (entry != connecting_since_.end()) connecting_since_.erase(entry);
}

void ConnectionPool::Connected(PooledHandle* handle) {
  if (!handle->fresh) return;
  std::lock_guard<std::mutex> lock(mutex_);
  fastest_handshake_ = std::min(fastest_handshake_, Clock::now() - handle->connect_started);
  ForgetHandshakeLocked(handle);
}

bool ConnectionPool::StarvingLocked(Clock::time_point now, Clock::time_point* from) const {
  if (connecting_since_.empty()) return false;
  const Clock::duration allowance =
      fastest_handshake_ == Clock::duration::max()
          ? kFirstHandshakeAllowance
          : std::max(kHandshakeAllowanceFactor * fastest_handshake_, kMinimumHandshakeAllowance);
  const Clock::time_point starving_from = *connecting_since_.begin() + allowance;
  if (from != nullptr) *from = starving_from;
  return now >= starving_from;
}

void ConnectionPool::Return(PooledHandle handle, bool reusable) {
  bool keep = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --lent_;
    ForgetHandshakeLocked(&handle);
    const bool beyond_kept = idle_.size() >= options_.max_idle;
    const bool may_stay = !beyond_kept || options_.linger.count() > 0;
    if (reusable && handle.easy != nullptr && may_stay && !StarvingLocked(Clock::now(), nullptr)) {
      try {
        idle_.push_back({handle, Clock::now()});
        keep = true;
        if (!reaper_.joinable() && !stopping_) reaper_ = std::thread([this] { Reap(); });
      } catch (const std::bad_alloc&) {
        if (keep) idle_.pop_back();
        keep = false;
      } catch (const std::system_error&) {
        // No reaper thread: lingering handles stay until the pool goes.
      }
    }
  }
  returned_.notify_all();
  if (keep) {
    wake_reaper_.notify_one();
  } else {
    Close(handle);
  }
}

void ConnectionPool::Reap() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    const Clock::time_point now = Clock::now();
    std::vector<PooledHandle> closing;
    Clock::time_point wake = Clock::time_point::max();
    // A handshake held up past its allowance: every idle connection may be
    // holding the thread it waits for.
    Clock::time_point starving_from;
    if (StarvingLocked(now, &starving_from)) {
      for (const IdleHandle& idle : idle_) closing.push_back(idle.handle);
      idle_.clear();
    } else if (!connecting_since_.empty() && !idle_.empty()) {
      wake = starving_from;
    }
    // The least recently used idle handles beyond the kept ones linger
    // until their time is up.
    while (idle_.size() > options_.max_idle) {
      const Clock::time_point expires = idle_.front().since + options_.linger;
      if (expires > now) {
        wake = std::min(wake, expires);
        break;
      }
      closing.push_back(idle_.front().handle);
      idle_.erase(idle_.begin());
    }
    if (!closing.empty()) {
      lock.unlock();
      for (PooledHandle handle : closing) Close(handle);
      lock.lock();
      continue;
    }
    if (wake == Clock::time_point::max()) {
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

}  // namespace client
