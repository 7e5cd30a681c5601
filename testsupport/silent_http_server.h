// SilentHttpServer: a loopback server that takes every connection and reads
// whatever comes but never answers. For tests of what ends a request that
// no answer will end: a cancellation, a stop, a deadline.
//
// Thread-safety: the accessors may be called from any thread.
#ifndef TESTSUPPORT_SILENT_HTTP_SERVER_H_
#define TESTSUPPORT_SILENT_HTTP_SERVER_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "base/thread_annotations.h"

namespace testsupport {

class SilentHttpServer {
 public:
  // Listens on a free loopback port at once.
  SilentHttpServer();
  // Calls Close().
  ~SilentHttpServer();
  SilentHttpServer(const SilentHttpServer&) = delete;
  SilentHttpServer& operator=(const SilentHttpServer&) = delete;

  // "http://127.0.0.1:PORT"; empty when listening failed.
  std::string BaseURL() const;
  // Request heads received so far (each counted once its blank line came).
  int requests() const;
  // Waits at most `timeout` until more than `seen` request heads have come;
  // false when they did not.
  bool WaitForRequests(int seen, std::chrono::milliseconds timeout) const;
  // Closes the listener and every connection, so that a client still waiting
  // sees its connection end; idempotent.
  void Close();

 private:
  void Serve();

  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};  // a pipe: a byte written ends Serve()
  mutable std::mutex mu_;
  mutable std::condition_variable arrived_;
  int requests_ GUARDED_BY(mu_) = 0;
  std::thread thread_;
};

}  // namespace testsupport

#endif  // TESTSUPPORT_SILENT_HTTP_SERVER_H_
