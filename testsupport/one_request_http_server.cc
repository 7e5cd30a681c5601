/*
 * Serves one canned HTTP answer on a loopback port and records the head of the request that got
 * it. The constructor builds the whole answer up front and hands it to a thread, which accepts one
 * connection, reads to the blank line, stores the head under mu_ and sends. The accessors read
 * that copy under the same lock.
 */
#include "testsupport/one_request_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "testsupport/loopback_listener.h"

namespace testsupport {

OneRequestHttpServer::OneRequestHttpServer(std::string body, int status, std::string content_type) {
  listener_ = ListenOnLoopback(0, 1, &port_);
  if (listener_ < 0) return;
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " Answer\r\n";
  if (!content_type.empty()) answer += "Content-Type: " + content_type + "\r\n";
  // The length counts the bytes of the body, so a body of {} gives Content-Length: 2.
  answer += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  answer += body;
  thread_ = std::thread(&OneRequestHttpServer::Serve, this, std::move(answer));
}

OneRequestHttpServer::~OneRequestHttpServer() {
  // Wakes an accept that no request has reached.
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  // Joined before the close, so that the descriptor's number cannot be reused while Serve may
  // still pass it to accept.
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

void OneRequestHttpServer::Serve(std::string answer) {
  int connection = ::accept(listener_, nullptr, nullptr);
  if (connection < 0) return;
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
  }
  head = head.substr(0, head.find("\r\n\r\n") + 4);
  {
    // Stored before the first byte goes out, so a client that has read the answer finds head()
    // filled.
    std::lock_guard<std::mutex> lock(mu_);
    head_ = std::move(head);
  }
  const char* p = answer.data();
  size_t left = answer.size();
  while (left > 0) {
    ssize_t n = ::send(connection, p, left, MSG_NOSIGNAL);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(connection);
}

std::string OneRequestHttpServer::BaseURL() const {
  return port_ == 0 ? std::string() : "http://127.0.0.1:" + std::to_string(port_);
}

std::string OneRequestHttpServer::head() const {
  std::lock_guard<std::mutex> lock(mu_);
  return head_;
}

std::string OneRequestHttpServer::RequestLine() const {
  // While no head is stored, find gives npos and substr returns the empty string unharmed.
  std::string h = head();
  return h.substr(0, h.find("\r\n"));
}

}  // namespace testsupport
