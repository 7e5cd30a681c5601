/*
 * Holds HTTP requests open until a test supplies an answer. One thread polls a pipe, the listener
 * and the open connections, and it alone touches the connection list. The pipe carries commands:
 * AnswerEach stores the answer and then writes 'a', while Close writes 'x' and joins the thread.
 * The request count and the answer are shared under mu_, and WaitForRequests sleeps on a condition
 * variable that the loop notifies when heads arrive.
 */
#include "testsupport/silent_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "testsupport/loopback_listener.h"

namespace testsupport {

SilentHttpServer::SilentHttpServer() {
  if (::pipe2(wake_, O_CLOEXEC) != 0) return;
  listener_ = ListenOnLoopback(0, 16, &port_);
  if (listener_ < 0) return;
  thread_ = std::thread(&SilentHttpServer::Serve, this);
}

SilentHttpServer::~SilentHttpServer() {
  Close();
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

void SilentHttpServer::Close() {
  if (thread_.joinable()) {
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
  }
  // Closed only after the join, because Serve polls it until then. The -1 lets the destructor call
  // Close again after a test already has.
  if (listener_ >= 0) {
    ::close(listener_);
    listener_ = -1;
  }
}

void SilentHttpServer::AnswerEach(std::string raw_answer) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    answer_ = std::move(raw_answer);
  }
  (void)!::write(wake_[1], "a", 1);
}

void SilentHttpServer::Serve() {
  struct Connection {
    int fd;
    std::string unread;  // bytes after the last complete request head
    int heads = 0;
    bool answered = false;
  };
  std::vector<Connection> connections;
  std::vector<pollfd> polled;
  // Answers, once there is an answer, each connection that asked.
  auto answer_those_asking = [&] {
    std::string answer;
    {
      std::lock_guard<std::mutex> lock(mu_);
      answer = answer_;
    }
    if (answer.empty()) return;
    for (Connection& c : connections) {
      // A connection gets one answer however many heads it sends, since its sending side is shut
      // down right after.
      if (c.heads == 0 || c.answered) continue;
      (void)!::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      // The end of our side only: closing with unread bytes would reset the
      // connection, and the client might lose the answer.
      ::shutdown(c.fd, SHUT_WR);
      c.answered = true;
    }
  };
  for (;;) {
    polled.assign({{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}});
    for (const Connection& c : connections) polled.push_back({c.fd, POLLIN, 0});
    if (::poll(polled.data(), polled.size(), -1) < 0) continue;
    if (polled[0].revents != 0) {
      char command = 0;
      if (::read(wake_[0], &command, 1) != 1 || command != 'a') break;
      answer_those_asking();
      continue;
    }
    if (polled[1].revents & POLLIN) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) connections.push_back({fd, ""});
    }
    // Connections accepted just now were not polled yet: polled[i + 2] is
    // connections[i] for the older ones only.
    for (size_t i = polled.size() - 2; i-- > 0;) {
      // The walk runs backwards, so erasing connections[i] shifts only entries already handled and
      // the rest still match their polled slots. With three older connections polled.size() is 5
      // and i goes 2, 1, 0.
      if (polled[i + 2].revents == 0) continue;
      Connection& c = connections[i];
      char buffer[4096];
      ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ::close(c.fd);
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      c.unread.append(buffer, static_cast<size_t>(n));
      int heads = 0;
      // Heads need not line up with reads. Two complete heads and half of a third in one read
      // count as 2, and the half stays in unread until a later read brings its blank line.
      for (size_t end = c.unread.find("\r\n\r\n"); end != std::string::npos;
           end = c.unread.find("\r\n\r\n")) {
        c.unread.erase(0, end + 4);
        ++heads;
      }
      c.heads += heads;
      if (heads > 0) {
        std::lock_guard<std::mutex> lock(mu_);
        requests_ += heads;
        arrived_.notify_all();
      }
    }
    // Tried after ordinary traffic too, so a head that comes in after AnswerEach is answered
    // without another command.
    answer_those_asking();
  }
  for (const Connection& c : connections) ::close(c.fd);
}

std::string SilentHttpServer::BaseURL() const {
  return port_ == 0 ? std::string() : "http://127.0.0.1:" + std::to_string(port_);
}

int SilentHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

bool SilentHttpServer::WaitForRequests(int seen, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return arrived_.wait_for(lock, timeout, [&] { return requests_ > seen; });
}

}  // namespace testsupport
