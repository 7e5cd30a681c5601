// OneRequestHttpServer: a loopback HTTP server that answers exactly one
// request with a fixed answer and keeps the request head as it came over
// the wire (header lines with empty values included, which fuller servers
// drop). For tests of what a client puts on the wire.
//
// Thread-safety: the accessors may be called from any thread.
#ifndef TESTSUPPORT_ONE_REQUEST_HTTP_SERVER_H_
#define TESTSUPPORT_ONE_REQUEST_HTTP_SERVER_H_

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "base/thread_annotations.h"

namespace testsupport {

class OneRequestHttpServer {
 public:
  // Listens on a free loopback port at once.
  explicit OneRequestHttpServer(std::string body, int status = 200,
                                std::string content_type = "application/json");
  // Stops listening; waits for the answer in progress, if any.
  ~OneRequestHttpServer();
  OneRequestHttpServer(const OneRequestHttpServer&) = delete;
  OneRequestHttpServer& operator=(const OneRequestHttpServer&) = delete;

  // "http://127.0.0.1:PORT"; empty when listening failed.
  std::string BaseURL() const;
  // The request head up to and including the blank line; empty until the
  // request has been answered.
  std::string head() const;
  // The head's first line, e.g. "GET /orgs?accountIdentifier= HTTP/1.1".
  std::string RequestLine() const;

 private:
  void Serve(std::string answer);

  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::string head_ GUARDED_BY(mu_);
  std::thread thread_;
};

}  // namespace testsupport

#endif  // TESTSUPPORT_ONE_REQUEST_HTTP_SERVER_H_
