// SilentHttpServer: a loopback server that takes every connection and reads
// whatever comes but does not answer until told to (AnswerEach). For tests
// of what ends a request that no answer will end (a cancellation, a stop, a
// deadline), and of what a request does while its answer is held back.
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
  // From now on every connection that has sent a request head gets
  // `raw_answer` (bytes as they go on the wire) and then the end of the
  // server's side; what the client sends after is read and dropped.
  void AnswerEach(std::string raw_answer);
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
  std::string answer_ GUARDED_BY(mu_);  // empty: no answers
  std::thread thread_;
};

}  // namespace testsupport

#endif  // TESTSUPPORT_SILENT_HTTP_SERVER_H_
