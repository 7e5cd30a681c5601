// DelayingProxy: a loopback TCP proxy that forwards every byte to a target
// port, fast for its first connections and slow for every one after: a link
// that turns slow after a fast start. What makes a connection slow is its
// number, never the time, so a test sees the same link however busy the
// machine is.
//
// Thread-safety: the accessors may be called from any thread.
#ifndef TESTSUPPORT_DELAYING_PROXY_H_
#define TESTSUPPORT_DELAYING_PROXY_H_

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"

namespace testsupport {

class DelayingProxy {
 public:
  // Listens on a free loopback port at once. The first `fast_connections`
  // connections are forwarded as they come; on every later one each chunk
  // read, in either direction, waits `delay` before it is passed on.
  DelayingProxy(int target_port, int fast_connections, std::chrono::milliseconds delay);
  // Ends every connection and waits for the threads.
  ~DelayingProxy();
  DelayingProxy(const DelayingProxy&) = delete;
  DelayingProxy& operator=(const DelayingProxy&) = delete;

  // The port to connect to; 0 when listening failed.
  int port() const { return port_; }
  // Connections accepted so far.
  int connections() const { return accepted_.load(); }

 private:
  void Accept();
  void Forward(int client, int target, bool slow);

  const int target_port_;
  const int fast_connections_;
  const std::chrono::milliseconds delay_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};  // a pipe: closing its write end ends every thread
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::vector<std::thread> forwarders_ GUARDED_BY(mu_);
  std::thread acceptor_;
};

}  // namespace testsupport

#endif  // TESTSUPPORT_DELAYING_PROXY_H_
