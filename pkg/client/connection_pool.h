// ConnectionPool: the libcurl handles of one transport, each holding at most
// one kept-alive connection, lent to one request at a time.
//
// Many servers give each open connection a thread of a fixed pool, so the
// pool is careful with how many connections it holds:
//   - At most `max_connections` handles are lent at once; a request beyond
//     that waits for one to come back, and then reuses its connection
//     instead of paying a TCP and TLS handshake on a new one.
//   - `max_idle` handles are kept for as long as the transport lives. Up to
//     `max_connections` linger for `linger` after their last use, so that
//     requests arriving in waves (Terraform's parallel operations) find
//     them; the reaper thread then closes them. The pool never holds more
//     connections than it had requests in flight within the last `linger`.
//   - A new connection whose handshake takes far longer than the fastest
//     one seen is taken to wait for a server thread: the idle connections,
//     which may hold every thread, are closed, and handles handed back are
//     closed too until it is through. (Over plain HTTP the request goes out
//     as soon as TCP connects, so there the pool cannot see such a wait.)
//
// Thread-safety: every method may be called from any number of threads.
#ifndef PKG_CLIENT_CONNECTION_POOL_H_
#define PKG_CLIENT_CONNECTION_POOL_H_

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"

namespace client {

struct ConnectionPoolOptions {
  // Handles lent at once; a request beyond waits.
  std::size_t max_connections = 8;
  // Idle handles kept without a time limit.
  std::size_t max_idle = 2;
  // How long further idle handles are kept after their last use; zero
  // closes them as they come back.
  std::chrono::milliseconds linger{1000};
};

// A handle lent by the pool. `easy` runs in `multi`, a multi handle of its
// own, which keeps the connection alive between requests.
struct PooledHandle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  // Made for this loan: its connection is new, not yet through its
  // handshake until the pool is told of its first send.
  bool fresh = false;
  std::chrono::steady_clock::time_point connect_started;
};

class ConnectionPool {
 public:
  explicit ConnectionPool(ConnectionPoolOptions options);
  // Closes every idle handle. Every lent handle must have come back.
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  enum class LendResult { kLent, kGaveUp, kNoMemory };
  // Lends an idle handle (options cleared, connection kept), else a new
  // one, once fewer than max_connections are lent. While it waits,
  // `give_up` is asked at least every `poll`; true ends the wait.
  LendResult Lend(const std::function<bool()>& give_up, std::chrono::milliseconds poll,
                  PooledHandle* handle);

  // The fresh handle's connection is through: its request is going out.
  // Called any number of times; only the first counts.
  void Connected(PooledHandle* handle);

  // Takes the handle back; `reusable` false closes its connection.
  void Return(PooledHandle handle, bool reusable);

  std::size_t Idle() const;

  // Stops the reaper thread, waiting for it; lingering handles then stay
  // until the pool goes. For a pool that is never destroyed, before the
  // process exits: the TLS library's exit handlers must not run while the
  // reaper closes a connection.
  void StopReaper();

 private:
  struct IdleHandle {
    PooledHandle handle;
    std::chrono::steady_clock::time_point since;
  };
  static void Close(PooledHandle handle);
  void ForgetHandshakeLocked(PooledHandle* handle) EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Whether a handshake has waited past its allowance at `now`; else, with
  // one under way, `*from` says when it would.
  bool StarvingLocked(std::chrono::steady_clock::time_point now,
                      std::chrono::steady_clock::time_point* from) const
      EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // The reaper thread: closes lingering handles when their time is up, and
  // every idle one while a handshake starves.
  void Reap();

  const ConnectionPoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable returned_;     // a lent handle came back
  std::condition_variable wake_reaper_;  // the idle or connecting handles changed, or stop
  std::size_t lent_ GUARDED_BY(mutex_) = 0;
  // When each fresh handle still before its first send began connecting.
  std::multiset<std::chrono::steady_clock::time_point> connecting_since_ GUARDED_BY(mutex_);
  std::chrono::steady_clock::duration fastest_handshake_ GUARDED_BY(mutex_) =
      std::chrono::steady_clock::duration::max();
  std::vector<IdleHandle> idle_ GUARDED_BY(mutex_);  // the most recently used last
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread reaper_;  // started with the first handle kept idle
};

}  // namespace client

#endif  // PKG_CLIENT_CONNECTION_POOL_H_
