// What a stop ends and what it lets finish, and that a request that went out
// is never taken for one that did not: against raw servers that hold their
// answers until the test lets them go, so that every step is an event.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/client/client.h"
#include "pkg/client/http_transport.h"
#include "pkg/client/rule_endpoints.h"
#include "pkg/client/testing/stepped_retry_timer.h"
#include "testsupport/loopback_listener.h"

namespace client {
namespace {

using namespace std::chrono_literals;

// Long enough that only a fault makes a test wait for it.
constexpr auto kPatience = 30s;

std::string Answer(const std::string& status_line, const std::string& body,
                   const std::string& extra_headers = "") {
  return "HTTP/1.1 " + status_line + "\r\n" + extra_headers +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// One whole request off `buffer` (head and Content-Length body), if it holds
// one; the head goes to `*head`.
bool TakeRequest(std::string* buffer, std::string* head) {
  const size_t end = buffer->find("\r\n\r\n");
  if (end == std::string::npos) return false;
  size_t length = 0;
  for (size_t at = buffer->find("\r\n"); at < end; at = buffer->find("\r\n", at + 2)) {
    std::string line = buffer->substr(at + 2, buffer->find("\r\n", at + 2) - at - 2);
    for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (line.rfind("content-length:", 0) == 0)
      length = std::strtoul(line.c_str() + 15, nullptr, 10);
  }
  if (buffer->size() < end + 4 + length) return false;
  *head = buffer->substr(0, end + 4);
  buffer->erase(0, end + 4 + length);
  return true;
}

// Reads each request whole on a connection of its own, tells
// WaitForRequests, and holds it until Release() says how it ends: the raw
// answer to send, or an empty text to close the connection unanswered.
// Connections are taken one at a time.
class HeldServer {
 public:
  HeldServer() {
    listener_ = testsupport::ListenOnLoopback(0, 8, &port_);
    if (listener_ < 0) {
      ADD_FAILURE() << "cannot listen";
      return;
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~HeldServer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool WaitForRequests(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return heads_.size() >= count; });
  }
  void Release(std::string answer) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answers_.push_back(std::move(answer));
    }
    changed_.notify_all();
  }
  std::vector<std::string> heads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heads_;
  }

 private:
  bool Stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
  }
  bool Readable(int fd) {
    while (!Stopping()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  void Serve() {
    while (Readable(listener_)) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      std::string buffer, head;
      char chunk[65536];
      bool whole = false;
      while (!(whole = TakeRequest(&buffer, &head)) && Readable(connection)) {
        const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
      }
      std::string answer;
      if (whole) {
        std::unique_lock<std::mutex> lock(mutex_);
        heads_.push_back(head);
        changed_.notify_all();
        changed_.wait(lock, [&] { return stop_ || !answers_.empty(); });
        if (!answers_.empty()) {
          answer = std::move(answers_.front());
          answers_.pop_front();
        }
      }
      if (!answer.empty()) (void)!::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(connection);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::vector<std::string> heads_;
  std::deque<std::string> answers_;
};

HttpRequest Request(const std::string& method, const std::string& url) {
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.headers.emplace_back("X-Api-Key", "k");
  if (method == "POST" || method == "PUT") request.body = R"({"service":{"name":"r"}})";
  request.repeatable = method != "POST";
  return request;
}

// A cancellation check the test flips, which tells when the transport has
// looked at it since the flip: then the transport knows of the stop.
class Switch {
 public:
  std::function<Cancellation()> Check() {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      if (why_ == Cancellation::kNone) return why_;
      ++looks_;
      seen_.notify_all();
      return why_;
    };
  }
  void Flip(Cancellation why) {
    std::lock_guard<std::mutex> lock(mutex_);
    why_ = why;
    looks_ = 0;
  }
  // A look that counts came after the flip: it said why.
  bool WaitUntilSeen() {
    std::unique_lock<std::mutex> lock(mutex_);
    return seen_.wait_for(lock, kPatience, [&] { return looks_ >= 1; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable seen_;
  Cancellation why_ = Cancellation::kNone;
  int looks_ = 0;
};

std::string Prefix(const HttpRequest& request) {
  std::string method = request.method;
  for (size_t i = 1; i < method.size(); ++i) {
    method[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(method[i])));
  }
  return method + " \"" + request.url + "\": ";
}

// A stop ends a read at once. A write that went out runs on to its answer,
// which is the result (the service did the work, and the caller must learn
// of it, a create's new id above all), and it is not sent again.
TEST(HttpTransportStopTest, AWriteThatWentOutRunsToItsAnswerAndAReadEndsAtOnce) {
  struct Case {
    const char* method;
    bool answered;  // the answer is the result; else the read ended at once
  };
  const Case cases[] = {{"POST", true}, {"PUT", true}, {"DELETE", true}, {"GET", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    HeldServer server;
    HttpTransport transport;
    Switch stop;
    HttpRequest request = Request(c.method, server.URL() + "/accounts/A/slumberwatch/rules");
    request.cancelled = stop.Check();
    request.retry = RetryPolicy::WithRetries(4);
    auto sent = std::async(std::launch::async, [&] { return transport.Send(request); });
    ASSERT_TRUE(server.WaitForRequests(1));
    stop.Flip(Cancellation::kCancelled);
    ASSERT_TRUE(stop.WaitUntilSeen());
    server.Release(Answer("200 OK", R"({"success":true,"response":{"id":17}})"));
    auto answer = sent.get();
    if (c.answered) {
      ASSERT_TRUE(answer.ok()) << answer.status().message();
      EXPECT_EQ(answer->status, 200);
      EXPECT_EQ(answer->body, R"({"success":true,"response":{"id":17}})");
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.status().code(), StatusCode::kCancelled);
      EXPECT_EQ(answer.status().message(), Prefix(request) + "context canceled");
    }
    EXPECT_EQ(server.heads().size(), 1u);
  }
}

// A write that went out and gets no answer ends when the grace period after
// the stop is over, as outcome unknown; the deadline ends it at once, even
// after a stop.
TEST(HttpTransportStopTest, AWriteThatWentOutEndsAfterTheGraceOrAtTheDeadline) {
  struct Case {
    const char* name;
    std::vector<Cancellation> flips;  // in this order, each once seen
    std::chrono::milliseconds grace;
    StatusCode code;
    std::string cause;
  };
  const Case cases[] = {
      {"stopped: outcome unknown after the grace",
       {Cancellation::kCancelled},
       200ms,
       StatusCode::kOutcomeUnknown,
       "the run was stopped and no answer came within 0.200s; the request had been sent, so its "
       "outcome is unknown: the service may have carried it out"},
      {"deadline: at once",
       {Cancellation::kDeadlineExceeded},
       1h,
       StatusCode::kDeadlineExceeded,
       "context deadline exceeded"},
      {"stopped, then the deadline: at once",
       {Cancellation::kCancelled, Cancellation::kDeadlineExceeded},
       1h,
       StatusCode::kDeadlineExceeded,
       "context deadline exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldServer server;
    HttpTransportOptions options;
    options.stop_grace = c.grace;
    HttpTransport transport(options);
    Switch stop;
    HttpRequest request = Request("POST", server.URL() + "/accounts/A/slumberwatch/rules");
    request.cancelled = stop.Check();
    auto sent = std::async(std::launch::async, [&] { return transport.Send(request); });
    ASSERT_TRUE(server.WaitForRequests(1));
    for (Cancellation why : c.flips) {
      stop.Flip(why);
      if (why != c.flips.back()) {
        ASSERT_TRUE(stop.WaitUntilSeen());
      }
    }
    auto answer = sent.get();
    server.Release("");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.status().code(), c.code);
    EXPECT_EQ(answer.status().message(), Prefix(request) + c.cause);
    EXPECT_EQ(server.heads().size(), 1u);
  }
}

// A stop that meets a write before a byte of it was written ends it at
// once: nothing changed. Here it waits for its connection, which never
// comes (a listener whose queue is full drops the handshake).
TEST(HttpTransportStopTest, AWriteStillConnectingEndsAtOnce) {
  int full_port = 0;
  const int full = testsupport::ListenOnLoopback(0, 0, &full_port);
  ASSERT_GE(full, 0);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(full_port));
    (void)::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(filler);
  }
  HttpTransportOptions options;
  options.stop_grace = 1h;  // only "nothing was written" can end it now
  HttpTransport transport(options);
  for (const char* method : {"POST", "DELETE"}) {
    SCOPED_TRACE(method);
    HttpRequest request =
        Request(method, "http://127.0.0.1:" + std::to_string(full_port) + "/rules");
    auto polls = std::make_shared<std::atomic<int>>(0);
    request.cancelled = [polls] {
      return ++*polls > 4 ? Cancellation::kCancelled : Cancellation::kNone;
    };
    auto answer = transport.Send(request);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.status().code(), StatusCode::kCancelled);
    EXPECT_EQ(answer.status().message(), Prefix(request) + "context canceled");
  }
  for (int filler : fillers) ::close(filler);
  ::close(full);
}

using SteppedTimer = test_doubles::SteppedRetryTimer;

// After a stop nothing is sent again: a write answered that it was not
// carried out ends as not sent (nothing changed); one that lost its answer
// ends as outcome unknown.
TEST(HttpTransportStopTest, NothingIsRetriedAfterAStop) {
  struct Case {
    const char* name;
    const char* method;
    std::string answer;  // empty: the connection closes unanswered
    StatusCode code;
    std::string cause;
  };
  const Case cases[] = {
      {"create answered 503", "POST", Answer("503 Service Unavailable", R"({"success":false})"),
       StatusCode::kCancelled, "context canceled"},
      {"delete answered 503", "DELETE", Answer("503 Service Unavailable", R"({"success":false})"),
       StatusCode::kCancelled, "context canceled"},
      {"delete whose answer was lost", "DELETE", "", StatusCode::kOutcomeUnknown,
       "the run was stopped before the request was sent again; an earlier attempt may have "
       "reached the service, so its outcome is unknown"},
      {"update whose answer was lost", "PUT", "", StatusCode::kOutcomeUnknown,
       "the run was stopped before the request was sent again; an earlier attempt may have "
       "reached the service, so its outcome is unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldServer server;
    SteppedTimer timer;
    HttpTransportOptions options;
    options.retry_timer = &timer;
    HttpTransport transport(options);
    Switch stop;
    std::vector<std::string> retries;
    HttpRequest request = Request(c.method, server.URL() + "/accounts/A/slumberwatch/rules/3");
    request.cancelled = stop.Check();
    request.retry = RetryPolicy::WithRetries(4);
    request.on_retry = [&retries](const std::string& line) { retries.push_back(line); };
    auto sent = std::async(std::launch::async, [&] { return transport.Send(request); });
    ASSERT_TRUE(server.WaitForRequests(1));
    stop.Flip(Cancellation::kCancelled);
    ASSERT_TRUE(stop.WaitUntilSeen());
    server.Release(c.answer);
    auto answer = sent.get();
    // A second request, if one went, would wait for its answer.
    server.Release("");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.status().code(), c.code);
    EXPECT_EQ(answer.status().message(), Prefix(request) + c.cause);
    EXPECT_EQ(server.heads().size(), 1u);
    EXPECT_TRUE(retries.empty());
  }
}

// A service that restarts under a create: it keeps connections alive and
// answers every request at once, but for those to /held, which wait for
// ReleaseHeld(), and the first POST: that one it reads whole, then closes its
// listener and the POST's connection unanswered, as a restarting service
// does, and listens again on the same port only when told to.
class RestartingServer {
 public:
  RestartingServer() {
    if (::pipe(wake_) != 0) ADD_FAILURE() << "no pipe";
    listener_ = Listen(0);
    if (listener_ < 0) ADD_FAILURE() << "cannot listen";
    thread_ = std::thread([this] { Serve(); });
  }
  ~RestartingServer() {
    Command('q');
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    for (int fd : wake_) ::close(fd);
  }

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> RequestLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  int Count(const std::string& prefix) const {
    int count = 0;
    for (const std::string& line : RequestLines()) count += line.rfind(prefix, 0) == 0;
    return count;
  }
  // Waits until `count` requests to /held have come.
  bool WaitForHeld(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return held_seen_ >= count; });
  }
  void ReleaseHeld() { Command('r'); }
  // Listens again on the same port; returns once it does.
  void ListenAgain() {
    Command('l');
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kPatience, [&] { return listening_again_; });
  }

 private:
  int Listen(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(fd);
      return -1;
    }
    port_ = ntohs(address.sin_port);
    return fd;
  }
  void Command(char c) { (void)!::write(wake_[1], &c, 1); }

  void Serve() {
    const std::string ok = Answer("200 OK", R"({"ts":1,"success":true,"response":null})");
    struct Connection {
      int fd;
      std::string buffer;
    };
    std::vector<Connection> connections;
    std::vector<int> held;
    bool restarted = false;
    for (;;) {
      std::vector<pollfd> polled{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (const Connection& c : connections) polled.push_back({c.fd, POLLIN, 0});
      if (::poll(polled.data(), polled.size(), -1) < 0) continue;
      if (polled[0].revents != 0) {
        char command = 0;
        if (::read(wake_[0], &command, 1) != 1 || command == 'q') break;
        if (command == 'r') {
          for (int fd : held) (void)!::send(fd, ok.data(), ok.size(), MSG_NOSIGNAL);
          held.clear();
        } else if (command == 'l') {
          listener_ = Listen(port_);
          std::lock_guard<std::mutex> lock(mutex_);
          listening_again_ = listener_ >= 0;
          changed_.notify_all();
        }
        continue;
      }
      if (listener_ >= 0 && (polled[1].revents & POLLIN) != 0) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) connections.push_back({fd, ""});
      }
      for (size_t i = polled.size() - 2; i-- > 0;) {
        if (polled[i + 2].revents == 0) continue;
        Connection& c = connections[i];
        char chunk[4096];
        const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
        bool close_it = n <= 0;
        if (n > 0) c.buffer.append(chunk, static_cast<size_t>(n));
        std::string head;
        while (!close_it && TakeRequest(&c.buffer, &head)) {
          const std::string line = head.substr(0, head.find("\r\n"));
          const bool first_post = line.rfind("POST ", 0) == 0 && !restarted;
          const bool hold = line.find(" /held ") != std::string::npos;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
            if (hold) ++held_seen_;
            changed_.notify_all();
          }
          if (first_post) {
            // The listener first, so that whoever sees the connection end
            // finds the port closed.
            restarted = true;
            ::close(listener_);
            listener_ = -1;
            close_it = true;
          } else if (hold) {
            held.push_back(c.fd);
          } else {
            (void)!::send(c.fd, ok.data(), ok.size(), MSG_NOSIGNAL);
          }
        }
        if (close_it) {
          ::close(c.fd);
          connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
    }
    for (const Connection& c : connections) ::close(c.fd);
  }

  int wake_[2] = {-1, -1};
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  int held_seen_ = 0;
  bool listening_again_ = false;
};

// Real time, with waits that do not sleep but call `on_sleep` first.
class HookedTimer final : public RetryTimer {
 public:
  explicit HookedTimer(std::function<void()> on_sleep) : on_sleep_(std::move(on_sleep)) {}
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point WallClock() override {
    return std::chrono::system_clock::now();
  }
  void Sleep(std::chrono::milliseconds) override { on_sleep_(); }
  double Jitter() override { return 0; }

 private:
  std::function<void()> on_sleep_;
};

// A create goes out on a kept-alive connection while a read in parallel
// holds the other one; the service reads the create and restarts: it closes
// the connection without an answer and its port with it. libcurl sends the
// create again by itself, on a new connection, which is refused. The create
// went out once, so it must not go again: its outcome is unknown. (Were it
// sent again, it would go once the read had handed back its handle, whose
// connection outlived the restart: a second rule.)
TEST(HttpTransportSentTest, ACreateWhoseResendIsRefusedIsNotSentAgain) {
  RestartingServer server;
  std::future<StatusOr<HttpResponse>> parallel;
  std::once_flag retried;
  // A retry would wait first: the service is back by then, and the read in
  // parallel has ended.
  HookedTimer timer([&] {
    std::call_once(retried, [&] {
      server.ListenAgain();
      server.ReleaseHeld();
      parallel.wait();
    });
  });
  HttpTransportOptions options;
  options.retry_timer = &timer;
  HttpTransport transport(options);
  auto read = [&](const std::string& path) {
    HttpRequest request = Request("GET", server.URL() + path);
    request.timeout = kPatience;
    return transport.Send(request);
  };

  // Two kept-alive connections, idle.
  auto first = std::async(std::launch::async, [&] { return read("/held"); });
  ASSERT_TRUE(server.WaitForHeld(1));
  ASSERT_TRUE(read("/warm").ok());
  server.ReleaseHeld();
  ASSERT_TRUE(first.get().ok());
  ASSERT_EQ(transport.ConnectionsOpened(), 2u);
  ASSERT_EQ(transport.IdleHandles(), 2u);

  // The read in parallel takes one of them, the create the other.
  parallel = std::async(std::launch::async, [&] { return read("/held"); });
  ASSERT_TRUE(server.WaitForHeld(2));
  HttpRequest create = Request("POST", server.URL() + "/accounts/A/slumberwatch/rules");
  create.retry = RetryPolicy::WithRetries(4);
  create.timeout = kPatience;
  auto created = transport.Send(create);
  server.ReleaseHeld();
  EXPECT_TRUE(parallel.get().ok());

  EXPECT_EQ(server.Count("POST "), 1);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.status().code(), StatusCode::kOutcomeUnknown) << created.status().message();
}

// A redirect is no second send: a delete redirected within the origin and
// then answered that the object does not exist fails as not found, as it
// does without the redirect. (A delete that did go twice would take that
// answer as the work of its first copy.)
TEST(ClientSentTest, ARedirectedDeleteAnsweredNotFoundIsNotFound) {
  struct Case {
    const char* name;
    bool redirected;
  };
  const Case cases[] = {{"answered at once", false}, {"redirected, then answered", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldServer server;
    auto config = std::make_shared<Config>();
    config->base_url = std::make_shared<const URL>(URL::Parse(server.URL()).value());
    HttpTransport transport;
    const std::string not_found =
        Answer("404 Not Found", R"({"success":false,"errors":["Rule not found"]})",
               "Connection: close\r\n");
    if (c.redirected) {
      server.Release(Answer("307 Temporary Redirect", "",
                            "Location: /moved/rules/3\r\nConnection: close\r\n"));
    }
    server.Release(not_found);
    Rule rule;
    rule.ID = 3;
    Status deleted = client::DeleteRule(
        Client::New(config, &transport).WithRetries(RetryPolicy::WithRetries(4)), rule);
    EXPECT_EQ(deleted.code(), StatusCode::kNotFound) << deleted.message();
    const auto heads = server.heads();
    ASSERT_EQ(heads.size(), c.redirected ? 2u : 1u);
    EXPECT_EQ(heads.back().rfind(c.redirected ? "DELETE /moved/rules/3" : "DELETE /accounts/", 0),
              0u)
        << heads.back();
  }
}

}  // namespace
}  // namespace client
