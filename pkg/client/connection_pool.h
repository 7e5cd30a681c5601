// ConnectionPool: the libcurl handles of one transport, each holding at most
// one kept-alive connection, lent to one request at a time.
//
// Many servers give each open connection a thread of a fixed pool, so the
// pool is careful with how many connections it holds. Each rule, and what
// it is for:
//   - At most `max_connections` handles are lent at once; a request beyond
//     that waits for one to come back, and then reuses its connection
//     instead of paying a TCP and TLS handshake on a new one. This keeps a
//     client within the thread pools of small servers, and is what bounds
//     the connections of a burst.
//   - A handle handed back is kept idle (unless it is unusable): a request
//     that waits for one takes it at once, and the next request reuses it.
//     Nothing handed back is closed because of how long anything took, so
//     a slow link or a busy machine never makes the pool close connections
//     that it then has to open again.
//   - `max_idle` idle handles are kept for as long as the transport lives;
//     the others (up to `max_connections` in all) stay while the pool is in
//     use, so that requests arriving in waves (Terraform's parallel
//     operations) find them, and linger for `linger` once it is out of use:
//     nothing lent, and nothing handed back within `linger`. Then the reaper
//     thread closes them, down to the `max_idle` used last, so that a client
//     that has gone quiet does not hold threads a server could give others.
//     The linger is the pool's, not each connection's: when requests come
//     fewer at a time than there are connections (a loaded machine stretches
//     the time between one operation and the next), the idle ones sit unused
//     while another is reused, and closing them would only make the next
//     wave open them again.
//   - A server whose threads are all held by our idle connections never
//     begins the handshake of a new one, and (if it keeps idle connections
//     for good) never will. So a request whose new connection is still in
//     its handshake, and has heard nothing from the server through a whole
//     wait, looks at the pool (HandshakeQuiet): when no connection of ours
//     is busy at the server, idle ones have sat untouched since its previous
//     look, and they are at least as many as the server has ever carried of
//     ours at once, they may be all the threads it has, and one of them is
//     closed (the least recently used). The decision rests on what the pool
//     knows and what the server has shown, not on a measured duration: where
//     a connection of ours is still busy, a request waits in the pool (it
//     takes an idle one as soon as it runs), one is lent or handed back in
//     between, or the server has carried more of ours at once than are idle
//     (a handshake that is merely slow, on a distant server), the look does
//     nothing. (Over plain HTTP the request goes out as soon as TCP
//     connects, so there is no such wait.)
//
// Thread-safety: every method may be called from any number of threads.
#ifndef PKG_CLIENT_CONNECTION_POOL_H_
#define PKG_CLIENT_CONNECTION_POOL_H_

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"

namespace client {

struct ConnectionPoolOptions {
  // Handles lent at once; a request beyond waits.
  std::size_t max_connections = 8;
  // Idle handles kept without a time limit.
  std::size_t max_idle = 2;
  // How long further idle handles are kept once the pool is out of use
  // (nothing lent, nothing handed back since); zero closes them as they
  // come back.
  std::chrono::milliseconds linger{1000};
  // The time the linger is measured in; empty is the steady clock. With a
  // clock given no reaper thread runs: its owner (a test) moves the clock
  // and calls CloseLingering.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// What the pool did with connections since it was made: whether a process
// opened more than it had to, and why, shows in these (a provider logs them
// when its process ends).
struct ConnectionPoolCounts {
  // Handles made for a loan, each with a connection of its own to open.
  std::uint64_t made = 0;
  // Closed by the reaper: idle beyond the kept ones when their linger ran out.
  std::uint64_t closed_lingering = 0;
  // Closed by a quiet handshake's look (HandshakeQuiet).
  std::uint64_t closed_quiet = 0;
  // Handed back unusable, or not kept (no linger and the kept ones idle).
  std::uint64_t closed_on_return = 0;
  // Idle when the counts were taken.
  std::size_t idle = 0;
};

// A handle lent by the pool. `easy` runs in `multi`, a multi handle of its
// own, which keeps the connection alive between requests.
struct PooledHandle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  // Made for this loan: its connection is new, not yet through its
  // handshake until the pool is told of its first send.
  bool fresh = false;
  // The pool's traffic count at this handle's last quiet look, if any.
  bool looked = false;
  std::uint64_t traffic_at_look = 0;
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

  // The fresh handle's connection, still in its handshake, heard nothing
  // from the server through a whole wait of its request. Closes the least
  // recently used idle handle when no lent handle is busy at the server and
  // no request waits for one, the
  // idle ones sat untouched (nothing lent, nothing handed back) since this
  // handle's previous look, and they are at least as many as the most
  // connections of ours through their handshake at once; says whether it
  // closed one.
  bool HandshakeQuiet(PooledHandle* handle);

  // Takes the handle back; `reusable` false closes its connection.
  void Return(PooledHandle handle, bool reusable);

  std::size_t Idle() const;
  ConnectionPoolCounts Counts() const;
  // Requests waiting for a handle to come back.
  std::size_t Waiting() const;

  // Closes the idle handles beyond the kept ones if the pool has been out of
  // use for `linger` by its clock; returns when they are next due, or the
  // time point's max when nothing is (the pool is in use, or none linger).
  // The reaper thread calls it.
  std::chrono::steady_clock::time_point CloseLingering();

  // Stops the reaper thread, waiting for it; lingering handles then stay
  // until the pool goes. For a pool that is never destroyed, before the
  // process exits: the TLS library's exit handlers must not run while the
  // reaper closes a connection.
  void StopReaper();

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  static void Close(PooledHandle handle);
  TimePoint Now() const;
  // Under the lock: takes out the lingering handles due by `now`, into
  // `closing`; returns when they are next due.
  TimePoint TakeLingeringLocked(TimePoint now, std::vector<PooledHandle>* closing)
      EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void ForgetHandshakeLocked(PooledHandle* handle) EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // The reaper thread: closes lingering handles when their time is up.
  void Reap();

  const ConnectionPoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable returned_;     // a lent handle came back
  std::condition_variable wake_reaper_;  // the idle handles changed, or stop
  std::size_t lent_ GUARDED_BY(mutex_) = 0;
  // Lent handles whose new connection is still before its first send.
  std::size_t connecting_ GUARDED_BY(mutex_) = 0;
  std::size_t waiting_ GUARDED_BY(mutex_) = 0;
  // The most connections of ours through their handshake and open at once:
  // what the server has shown it carries for us.
  std::size_t carried_most_ GUARDED_BY(mutex_) = 0;
  // Counts every loan and every hand-back (and every idle handle a quiet
  // look closed): unchanged between two looks means nothing moved.
  std::uint64_t traffic_ GUARDED_BY(mutex_) = 0;
  std::vector<PooledHandle> idle_ GUARDED_BY(mutex_);  // the most recently used last
  // The last hand-back: the linger runs from there while nothing is lent.
  TimePoint last_use_ GUARDED_BY(mutex_);
  ConnectionPoolCounts counts_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread reaper_;  // started with the first handle kept idle
};

}  // namespace client

#endif  // PKG_CLIENT_CONNECTION_POOL_H_
