#include "pkg/client/http_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pkg/client/client.h"
#include "pkg/client/compute_group_endpoints.h"
#include "pkg/client/testing/stepped_retry_timer.h"
#include "standin/standin_server.h"
#include "testsupport/delaying_proxy.h"
#include "testsupport/loopback_listener.h"

namespace client {
namespace {

using namespace std::chrono_literals;

// What a RawServer answer of this text does: the connection is reset, with
// no answer, once the request head has been read.
constexpr char kReset[] = "<reset>";
// And this one holds the connection, silent, until the client goes away; a
// client still there after 20 s gets an answer 200.
constexpr char kHoldThenAnswer[] = "<hold, then answer>";

std::string Answer(const std::string& status_line, const std::string& extra_headers,
                   const std::string& body);

// Answers each connection with the raw bytes `answer` gives for its request
// head, then closes it; an empty answer holds the connection open, silent,
// until the client goes away or the server stops; kReset resets it. Keeps
// every head.
class RawServer {
 public:
  using AnswerFn = std::function<std::string(const std::string& head)>;

  explicit RawServer(AnswerFn answer) : answer_(std::move(answer)) {
    listener_ = testsupport::ListenOnLoopback(0, 8, &port_);
    if (listener_ < 0) {
      ADD_FAILURE() << "cannot listen";
      return;
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }

  int port() const { return port_; }
  std::string URL(const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_);
  }
  std::vector<std::string> heads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heads_;
  }

 private:
  bool Readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void Serve() {
    while (Readable(listener_)) {
      int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos && Readable(connection)) {
        ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        heads_.push_back(head);
      }
      std::string answer = answer_(head);
      if (answer == kReset) {
        linger reset{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      } else if (answer == kHoldThenAnswer) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool gone = false;
        while (!gone && !stop_ && std::chrono::steady_clock::now() < until) {
          pollfd p{connection, POLLIN, 0};
          gone = ::poll(&p, 1, 20) > 0 && ::recv(connection, buffer, sizeof buffer, 0) <= 0;
        }
        if (!gone) {
          const std::string late = Answer("200 OK", "", "{}");
          (void)!::send(connection, late.data(), late.size(), MSG_NOSIGNAL);
        }
      } else if (answer.empty()) {
        while (Readable(connection) && ::recv(connection, buffer, sizeof buffer, 0) > 0) {
        }
      } else {
        (void)!::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      ::close(connection);
    }
  }

  AnswerFn answer_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
};

std::string Answer(const std::string& status_line, const std::string& extra_headers,
                   const std::string& body) {
  return "HTTP/1.1 " + status_line + "\r\nConnection: close\r\n" + extra_headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Gzip(const std::string& data) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

bool HasHeader(const std::string& head, const std::string& line) {
  return head.find("\r\n" + line + "\r\n") != std::string::npos;
}

HttpRequest Get(const std::string& url, const std::string& key = "k") {
  HttpRequest request;
  request.url = url;
  request.headers.emplace_back("X-Api-Key", key);
  request.timeout = std::chrono::seconds(30);
  return request;
}

TEST(HttpTransportRedirectTest, KeyStaysWithTheOrigin) {
  RawServer elsewhere([](const std::string&) { return Answer("200 OK", "", "{}"); });
  struct Case {
    std::string name;
    std::string location;  // where the first answer sends the client
    bool followed;
  };
  const Case cases[] = {
      {"relative path", "/moved", true},
      {"same origin, absolute", "", true},  // filled in below
      {"other port", elsewhere.URL() + "/steal", false},
      {"other host, same port", "", false},  // filled in below
      {"scheme-relative to another host", "//" + elsewhere.URL().substr(7) + "/x", false},
  };
  for (const Case& original : cases) {
    SCOPED_TRACE(original.name);
    Case c = original;
    RawServer origin([&c](const std::string& head) {
      if (head.rfind("GET /start", 0) == 0)
        return Answer("302 Found", "Location: " + c.location + "\r\n", "");
      return Answer("200 OK", "", "done");
    });
    if (c.name == "same origin, absolute") c.location = origin.URL() + "/moved";
    if (c.name == "other host, same port") c.location = origin.URL("localhost") + "/moved";
    const size_t elsewhere_before = elsewhere.heads().size();

    HttpTransport transport;
    auto answer = transport.Send(Get(origin.URL() + "/start", "secret"));
    if (c.followed) {
      ASSERT_TRUE(answer.ok()) << answer.status().message();
      EXPECT_EQ(answer->status, 200);
      EXPECT_EQ(answer->body, "done");
      ASSERT_EQ(origin.heads().size(), 2u);
      EXPECT_TRUE(HasHeader(origin.heads()[1], "X-Api-Key: secret")) << origin.heads()[1];
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_NE(
          answer.status().message().find("Get \"" + origin.URL() + "/start\": redirect to \""),
          std::string::npos)
          << answer.status().message();
      EXPECT_NE(answer.status().message().find("refused"), std::string::npos);
      EXPECT_EQ(origin.heads().size(), 1u);
      EXPECT_EQ(elsewhere.heads().size(), elsewhere_before);
    }
  }
}

TEST(HttpTransportMessageTest, PasswordIsNeverShown) {
  HttpTransport transport;
  auto refused = transport.Send(Get("http://user:pa55word@127.0.0.1:1/x"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message().rfind("Get \"http://user:***@127.0.0.1:1/x\": ", 0), 0u)
      << refused.status().message();
  EXPECT_EQ(refused.status().message().find("pa55word"), std::string::npos);

  auto scheme = transport.Send(Get("ftp://user:pa55word@host/x"));
  EXPECT_EQ(scheme.status().message(),
            "Get \"ftp://user:***@host/x\": unsupported protocol scheme \"ftp\"");
}

TEST(HttpTransportHeaderTest, LineBreaksAndControlsAreRefusedBeforeSending) {
  RawServer server([](const std::string&) { return Answer("200 OK", "", "{}"); });
  struct Case {
    std::string name, key;
    bool sent;
  };
  const Case cases[] = {
      {"injected header", "k\r\nX-Injected: yes", false},
      {"trailing newline", "k\n", false},
      {"carriage return", "k\rx", false},
      {"NUL", std::string("k\0x", 3), false},
      {"DEL", "k\x7f", false},
      {"tab inside", "k\tx", true},
      {"bytes above ASCII", "k\xc3\xa9", true},
  };
  HttpTransport transport;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = server.heads().size();
    auto answer = transport.Send(Get(server.URL() + "/x", c.key));
    if (c.sent) {
      EXPECT_TRUE(answer.ok()) << answer.status().message();
      EXPECT_EQ(server.heads().size(), before + 1);
    } else {
      EXPECT_EQ(answer.status().message(), "Get \"" + server.URL() +
                                               "/x\": net/http: invalid header field value for "
                                               "\"X-Api-Key\"");
      EXPECT_EQ(server.heads().size(), before);
    }
  }
  HttpRequest bad_name = Get(server.URL() + "/x");
  bad_name.headers.emplace_back("X-Bad\r\nName", "v");
  EXPECT_EQ(transport.Send(bad_name).status().message(),
            "Get \"" + server.URL() +
                "/x\": net/http: invalid header field name "
                "\"X-Bad\\r\\nName\"");
}

TEST(HttpTransportBodyLimitTest, InflatedAndPlainBodiesAreCapped) {
  const std::string inflated(8 << 20, 'a');
  const std::string compressed = Gzip(inflated);
  ASSERT_LT(compressed.size(), 64u << 10);
  struct Case {
    std::string name, answer;
    std::optional<std::string> body;  // delivered whole; none: refused at the limit
  };
  const std::string at_the_limit(1 << 20, 'c');
  const Case cases[] = {
      {"gzip bomb", Answer("200 OK", "Content-Encoding: gzip\r\n", compressed), std::nullopt},
      {"plain, too long", Answer("200 OK", "", std::string((1 << 20) + 1, 'b')), std::nullopt},
      {"plain, at the limit", Answer("200 OK", "", at_the_limit), at_the_limit},
      {"gzip, small", Answer("200 OK", "Content-Encoding: gzip\r\n", Gzip("{\"a\":1}")),
       "{\"a\":1}"},
  };
  HttpTransportOptions options;
  options.max_body_bytes = 1 << 20;
  HttpTransport transport(options);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&c](const std::string&) { return c.answer; });
    auto answer = transport.Send(Get(server.URL() + "/x"));
    if (c.body) {
      EXPECT_TRUE(answer.ok()) << answer.status().message();
      if (answer.ok()) {
        // The sizes tell more than a megabyte of text would.
        EXPECT_EQ(answer->body.size(), c.body->size());
        EXPECT_TRUE(answer->body == *c.body) << answer->body.substr(0, 64);
      }
    } else {
      EXPECT_EQ(
          answer.status().message(),
          "Get \"" + server.URL() + "/x\": response body larger than the limit of 1048576 bytes");
    }
    // Failed or not, the handle went back to the pool.
    EXPECT_EQ(transport.IdleHandles(), 1u);
  }
}

// A stop and a deadline end a request alike but say which it was.
struct CancelCase {
  const char* name;
  Cancellation why;
  const char* cause;  // the text after `Get "URL": `
  StatusCode code;
};
constexpr CancelCase kCancelCases[] = {
    {"stopped", Cancellation::kCancelled, "context canceled", StatusCode::kCancelled},
    {"deadline", Cancellation::kDeadlineExceeded, "context deadline exceeded",
     StatusCode::kDeadlineExceeded},
};

TEST(HttpTransportCancelTest, CancellationEndsARequestStuckOnTheService) {
  for (const CancelCase& c : kCancelCases) {
    SCOPED_TRACE(c.name);
    RawServer silent([](const std::string&) { return std::string(); });
    HttpTransport transport;
    std::atomic<bool> cancelled{false};
    HttpRequest request = Get(silent.URL() + "/stuck");
    request.cancelled = [&cancelled, &c] { return cancelled.load() ? c.why : Cancellation::kNone; };
    std::thread canceller([&] {
      while (silent.heads().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      cancelled = true;
    });
    // The request's own limit is 30 s; only the cancellation can end it with
    // this text.
    auto answer = transport.Send(request);
    canceller.join();
    EXPECT_EQ(answer.status().message(), "Get \"" + silent.URL() + "/stuck\": " + c.cause);
    EXPECT_EQ(answer.status().code(), c.code);
    EXPECT_EQ(transport.IdleHandles(), 1u);
  }
}

TEST(HttpTransportCancelTest, CancelledOrFailingCheckStopsBeforeSending) {
  RawServer server([](const std::string&) { return Answer("200 OK", "", "{}"); });
  HttpTransport transport;
  struct Case {
    std::string name;
    std::function<Cancellation()> check;
    std::string cause;
    StatusCode code;
  };
  const Case cases[] = {
      {"already cancelled", [] { return Cancellation::kCancelled; }, "context canceled",
       StatusCode::kCancelled},
      {"already past the deadline", [] { return Cancellation::kDeadlineExceeded; },
       "context deadline exceeded", StatusCode::kDeadlineExceeded},
      {"check out of memory", []() -> Cancellation { throw std::bad_alloc(); }, "context canceled",
       StatusCode::kCancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = Get(server.URL() + "/x");
    request.cancelled = c.check;
    auto answer = transport.Send(request);
    EXPECT_EQ(answer.status().message(), "Get \"" + server.URL() + "/x\": " + c.cause);
    EXPECT_EQ(answer.status().code(), c.code);
  }
  EXPECT_TRUE(server.heads().empty());
}

// Every way a request fails without an answer says what kind of failure it
// was; the texts are checked by the tests above.
TEST(HttpTransportCodeTest, EachFailureKindHasItsCode) {
  RawServer elsewhere([](const std::string&) { return Answer("200 OK", "", "{}"); });
  RawServer redirecting([&elsewhere](const std::string&) {
    return Answer("302 Found", "Location: " + elsewhere.URL() + "/steal\r\n", "");
  });
  RawServer too_long(
      [](const std::string&) { return Answer("200 OK", "", std::string(2048, 'x')); });
  RawServer silent([](const std::string&) { return std::string(); });
  RawServer hanging_up([](const std::string&) { return std::string("HTTP/1.1 200"); });
  int closed_port = 0;
  const int closed = testsupport::BindWithoutListening(&closed_port);
  ASSERT_GE(closed, 0);
  const std::string refused_url = "http://127.0.0.1:" + std::to_string(closed_port);

  struct Case {
    std::string name;
    HttpRequest request;
    StatusCode code;
  };
  HttpRequest bad_header = Get(elsewhere.URL() + "/x", "k\n");
  HttpRequest timed_out = Get(silent.URL() + "/x");
  timed_out.timeout = std::chrono::milliseconds(200);
  const Case cases[] = {
      {"connection refused", Get(refused_url + "/x"), StatusCode::kUnavailable},
      {"host does not resolve", Get("http://no-such-host.invalid/x"), StatusCode::kUnavailable},
      {"connection closed mid-answer", Get(hanging_up.URL() + "/x"), StatusCode::kUnavailable},
      {"request's own time-out", timed_out, StatusCode::kDeadlineExceeded},
      {"no HTTP scheme", Get("ftp://host/x"), StatusCode::kInvalidArgument},
      {"header with a line break", bad_header, StatusCode::kInvalidArgument},
      {"redirect to another origin", Get(redirecting.URL() + "/x"), StatusCode::kPermissionDenied},
      {"body over the limit", Get(too_long.URL() + "/x"), StatusCode::kInternal},
  };
  HttpTransportOptions options;
  options.max_body_bytes = 1024;
  HttpTransport transport(options);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = transport.Send(c.request);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.status().code(), c.code) << answer.status().message();
  }
  ::close(closed);
}

// A port nobody listens on: bound, never listened to, so that nothing else
// takes it while the test runs. Closes the socket when it goes.
class RefusingPort {
 public:
  RefusingPort() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }
  ~RefusingPort() { ::close(socket_); }
  const std::string& URL() const { return url_; }

 private:
  int socket_ = -1;
  std::string url_;
};

HttpRequest Create(const std::string& url) {
  HttpRequest request = Get(url);
  request.method = "POST";
  request.body = R"({"service":{"name":"r"}})";
  request.repeatable = false;
  return request;
}

// How one attempt ended decides whether it may be repeated: an answer of
// any status, nothing sent, or sent with its outcome unknown.
TEST(HttpTransportAttemptTest, EachAttemptEndIsClassified) {
  RawServer answering([](const std::string&) { return Answer("503 Unavailable", "", "{}"); });
  RawServer resetting([](const std::string&) { return std::string(kReset); });
  RefusingPort refusing;
  struct Case {
    std::string name;
    HttpRequest request;
    AttemptEnd end;
    size_t heads;  // request heads the server read
  };
  const Case cases[] = {
      {"answered, whatever the status", Create(answering.URL() + "/rules"), AttemptEnd::kAnswered,
       1},
      {"connection refused: not sent", Create(refusing.URL() + "/rules"), AttemptEnd::kNotSent, 0},
      {"head read, then reset: outcome unknown", Create(resetting.URL() + "/rules"),
       AttemptEnd::kNoAnswer, 1},
      {"a read reset likewise", Get(resetting.URL() + "/rules"), AttemptEnd::kNoAnswer, 1},
      {"no HTTP scheme: final", Create("ftp://127.0.0.1/rules"), AttemptEnd::kFinal, 0},
  };
  HttpTransport transport;
  auto heads_read = [&] { return answering.heads().size() + resetting.heads().size(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = heads_read();
    HttpTransport::Attempt attempt = transport.SendOnce(c.request, std::chrono::seconds(30));
    EXPECT_EQ(attempt.end, c.end) << (attempt.result.ok() ? "" : attempt.result.status().message());
    EXPECT_EQ(heads_read() - before, c.heads);
  }
  EXPECT_EQ(answering.heads().size(), 1u);
  EXPECT_EQ(resetting.heads().size(), 2u);
}

// Sent, outcome unknown: a create is not sent again, however many retries
// it may have, and says why.
TEST(HttpTransportAttemptTest, ACreateWhoseConnectionWasResetIsNotSentAgain) {
  RawServer resetting([](const std::string&) { return std::string(kReset); });
  HttpTransport transport;
  HttpRequest create = Create(resetting.URL() + "/rules");
  create.retry = RetryPolicy::WithRetries(4);
  auto answer = transport.Send(create);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.status().code(), StatusCode::kOutcomeUnknown);
  EXPECT_NE(answer.status().message().find("its outcome is unknown; it was not sent again"),
            std::string::npos)
      << answer.status().message();
  ASSERT_EQ(resetting.heads().size(), 1u);
  EXPECT_EQ(resetting.heads()[0].rfind("POST /rules ", 0), 0u) << resetting.heads()[0];
}

using SteppedTimer = test_doubles::SteppedRetryTimer;

// The request's limit bounds the whole of Send: a retry whose wait would
// use up what remains is not made, and an attempt gets only what remains.
TEST(HttpTransportRetryTest, TheRequestLimitCoversItsRetries) {
  struct Case {
    std::string name;
    std::chrono::milliseconds timeout;
    std::chrono::milliseconds first_backoff;  // doubles at each retry
    size_t sends;
    // The second attempt meets a server that holds the request until the
    // client goes, or answers 200 after 20 s: only an attempt given the
    // whole limit instead of what remains of it lives to see that answer.
    bool then_silent = false;
  };
  const Case cases[] = {
      {"no limit: every attempt", std::chrono::milliseconds(0), std::chrono::milliseconds(400), 4},
      {"400 ms then 800 ms: the second wait would end past 1 s", std::chrono::milliseconds(1000),
       std::chrono::milliseconds(400), 2},
      {"a wait that leaves nothing is not made", std::chrono::milliseconds(1000),
       std::chrono::milliseconds(1000), 1},
      {"3 s then 6 s leave a second for a third attempt", std::chrono::milliseconds(10000),
       std::chrono::milliseconds(3000), 3},
      {"a wait of 59.9 s leaves 100 ms of a minute for the next attempt",
       std::chrono::milliseconds(60000), std::chrono::milliseconds(59900), 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> seen{0};
    RawServer busy([&](const std::string&) {
      if (c.then_silent && ++seen > 1) return std::string(kHoldThenAnswer);
      return Answer("503 Unavailable", "", "{}");
    });
    SteppedTimer timer;
    HttpTransportOptions options;
    options.retry_timer = &timer;
    HttpTransport transport(options);
    HttpRequest request = Get(busy.URL() + "/rules");
    request.timeout = c.timeout;
    request.repeatable = true;
    request.retry = RetryPolicy::WithRetries(3);
    request.retry.first_backoff = c.first_backoff;
    request.retry.max_backoff = std::max(request.retry.max_backoff, c.first_backoff);
    auto answer = transport.Send(request);
    if (c.then_silent) {
      ASSERT_FALSE(answer.ok()) << answer->status;
      EXPECT_EQ(answer.status().code(), StatusCode::kDeadlineExceeded) << answer.status().message();
    } else {
      ASSERT_TRUE(answer.ok()) << answer.status().message();
      EXPECT_EQ(answer->status, 503);
    }
    EXPECT_EQ(busy.heads().size(), c.sends);
  }
}

// Stop and the deadline end a read at once whatever it is doing: connecting
// or waiting for the answer; the deadline ends a write sending its body too.
// (A stop lets a write that went out run on: HttpTransportStopTest.)
TEST(HttpTransportCancelTest, StopAndDeadlineEndARequestInEveryState) {
  // Connecting: a listener whose queue is full drops new connections' SYNs.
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
  // Sending: a listener that never reads, so a large body fills the buffers.
  int deaf_port = 0;
  const int deaf = testsupport::ListenOnLoopback(0, 8, &deaf_port);
  ASSERT_GE(deaf, 0);
  // Waiting: reads the request and never answers.
  RawServer silent([](const std::string&) { return std::string(); });

  HttpRequest connecting = Get("http://127.0.0.1:" + std::to_string(full_port) + "/x");
  HttpRequest sending = Create("http://127.0.0.1:" + std::to_string(deaf_port) + "/x");
  sending.body = std::string(std::size_t{64} << 20, 'x');
  HttpRequest waiting = Get(silent.URL() + "/x");
  struct Case {
    std::string name;
    HttpRequest* request;
  };
  const Case cases[] = {{"connecting", &connecting}, {"sending", &sending}, {"waiting", &waiting}};
  HttpTransport transport;
  for (const CancelCase& why : kCancelCases) {
    for (const Case& c : cases) {
      if (c.request == &sending && why.why == Cancellation::kCancelled) continue;
      SCOPED_TRACE(std::string(why.name) + " while " + c.name);
      // It comes once the request has been under way for a few polls; the
      // request's own limit is 30 s, so only the cancellation ends it with
      // this text.
      auto polls = std::make_shared<std::atomic<int>>(0);
      c.request->cancelled = [polls, &why] { return ++*polls > 4 ? why.why : Cancellation::kNone; };
      auto answer = transport.Send(*c.request);
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.status().code(), why.code) << answer.status().message();
      EXPECT_NE(answer.status().message().find(std::string(": ") + why.cause), std::string::npos)
          << answer.status().message();
    }
  }
  for (int filler : fillers) ::close(filler);
  ::close(full);
  ::close(deaf);
}

// Sends `count` copies of `request` at once; how many were answered 200.
int SendAtOnce(HttpTransport& transport, const HttpRequest& request, int count) {
  std::vector<std::thread> burst;
  std::atomic<int> answered{0};
  for (int i = 0; i < count; ++i) {
    burst.emplace_back([&] {
      auto answer = transport.Send(request);
      EXPECT_TRUE(answer.ok()) << answer.status().message();
      answered += answer.ok() && answer->status == 200 ? 1 : 0;
    });
  }
  for (std::thread& thread : burst) thread.join();
  return answered.load();
}

// Polls `done` for up to 10 s; whether it came true.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

// A burst opens at most max_connections connections, and the requests
// beyond wait for them; the idle ones beyond the two kept stay for the
// linger (all of them, within an hour's), then close, down to two, which
// the requests that follow take.
TEST(HttpTransportPoolTest, ABurstIsCappedAndItsConnectionsLingerThenClose) {
  standin::Options standin_options;
  standin_options.api_key = "k";
  standin_options.round_trip_delay = 50ms;
  std::string error;
  auto server = standin::Server::Start(standin_options, &error);
  ASSERT_NE(server, nullptr) << error;
  struct Case {
    const char* name;
    std::chrono::milliseconds linger;
    bool all_stay;  // every connection of the burst is still idle after it
  };
  const Case cases[] = {
      {"a linger of an hour: every connection stays", std::chrono::hours(1), true},
      {"a short linger: down to the two kept", 100ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTransportOptions options;
    options.max_connections = 4;
    options.idle_linger = c.linger;
    HttpTransport transport(options);
    const HttpRequest request = Get(server->BaseURL() + "/orgs");
    EXPECT_EQ(SendAtOnce(transport, request, 12), 12);
    if (c.all_stay) {
      // Nothing closes within the hour, so every connection opened is one
      // the burst had open at once.
      EXPECT_LE(transport.ConnectionsOpened(), 4u);
      EXPECT_EQ(transport.IdleHandles(), transport.ConnectionsOpened());
      continue;
    }
    // A short linger may run out while a loaded machine stalls the burst:
    // it closes connections that later requests open again, so the total
    // says nothing about the cap here.
    EXPECT_TRUE(Eventually([&] { return transport.IdleHandles() == 2; }))
        << transport.IdleHandles() << " idle";
    const std::size_t opened = transport.ConnectionsOpened();
    ASSERT_TRUE(transport.Send(request).ok());
    auto created = transport.Send(Create(server->BaseURL() + "/accounts/A/slumberwatch/rules"));
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(created->status, 200) << created->body;
    EXPECT_EQ(transport.ConnectionsOpened(), opened);
    EXPECT_EQ(transport.IdleHandles(), 2u);
  }
}

// A connection opened by a handle that already had one is told apart from
// one opened for a new handle: the first says the server closed what the
// pool kept.
TEST(HttpTransportPoolTest, ConnectionsOpenedAgainAreCountedApart) {
  standin::Options standin_options;
  standin_options.api_key = "k";
  std::string error;
  auto keeping = standin::Server::Start(standin_options, &error);
  ASSERT_NE(keeping, nullptr) << error;
  RawServer closing([](const std::string&) { return Answer("200 OK", "", "{}"); });
  struct Case {
    const char* name;
    std::string url;
    std::size_t opened, reopened;
  };
  const Case cases[] = {
      {"a server that keeps the connection", keeping->BaseURL() + "/orgs", 1, 0},
      {"a server that closes every connection", closing.URL() + "/orgs", 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTransport transport;
    for (int i = 0; i < 3; ++i) {
      auto answer = transport.Send(Get(c.url));
      ASSERT_TRUE(answer.ok()) << answer.status().message();
      EXPECT_EQ(answer->status, 200);
    }
    const HttpTransport::ConnectionCounts counts = transport.Connections();
    EXPECT_EQ(counts.opened, c.opened);
    EXPECT_EQ(counts.reopened, c.reopened);
    EXPECT_EQ(counts.idle, 1u);
    EXPECT_EQ(counts.closed_lingering + counts.closed_quiet + counts.closed_on_return, 0u);
  }
}

// Sends `total` copies of `request` from `threads` threads, each one after
// the other; how many were answered 200.
int SendFromThreads(HttpTransport& transport, const HttpRequest& request, int threads, int total) {
  std::atomic<int> left{total}, answered{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < threads; ++i) {
    senders.emplace_back([&] {
      while (left.fetch_sub(1) > 0) {
        auto answer = transport.Send(request);
        EXPECT_TRUE(answer.ok()) << answer.status().message();
        answered += answer.ok() && answer->status == 200 ? 1 : 0;
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  return answered.load();
}

// A link that is fast for the first connections and slow for all later
// ones: handshakes that take many times the first one's say nothing about
// the server, and the pool keeps the connections it has, so the requests
// beyond the cap wait for them instead of opening more.
TEST(HttpTransportPoolTest, ALinkThatTurnsSlowKeepsItsConnections) {
  standin::Options standin_options;
  standin_options.api_key = "k";
  standin_options.tls = true;
  standin_options.round_trip_delay = 5ms;
  const std::string cert = testing::TempDir() + "/pool_slow_link_cert.pem";
  standin_options.cert_out = cert;
  std::string error;
  auto server = standin::Server::Start(standin_options, &error);
  ASSERT_NE(server, nullptr) << error;
  testsupport::DelayingProxy proxy(server->Port(), /*fast_connections=*/2, 250ms);
  ASSERT_NE(proxy.port(), 0);
  HttpTransportOptions options;
  options.ca_file = cert;
  HttpTransport transport(options);
  const HttpRequest request = Get("https://localhost:" + std::to_string(proxy.port()) + "/orgs");
  EXPECT_EQ(SendFromThreads(transport, request, 10, 200), 200);
  EXPECT_LE(transport.ConnectionsOpened(), options.max_connections);
  EXPECT_LE(proxy.connections(), static_cast<int>(options.max_connections));
  EXPECT_LE(server->TlsHandshakes(), static_cast<int64_t>(options.max_connections));
}

// A request waiting for a free connection ends on stop and on its own
// deadline, unsent, like one waiting for an answer.
TEST(HttpTransportPoolTest, WaitingForAFreeConnectionEndsOnStopAndDeadline) {
  RawServer silent([](const std::string&) { return std::string(); });
  HttpTransportOptions options;
  options.max_connections = 1;
  HttpTransport transport(options);
  std::atomic<bool> release{false};
  HttpRequest holder = Get(silent.URL() + "/held");
  holder.cancelled = [&release] {
    return release ? Cancellation::kCancelled : Cancellation::kNone;
  };
  std::thread holding([&] { EXPECT_FALSE(transport.Send(holder).ok()); });
  ASSERT_TRUE(Eventually([&] { return silent.heads().size() == 1; }));

  for (const CancelCase& why : kCancelCases) {
    SCOPED_TRACE(why.name);
    HttpRequest waiting = Get(silent.URL() + "/waiting");
    auto polls = std::make_shared<std::atomic<int>>(0);
    waiting.cancelled = [polls, &why] { return ++*polls > 4 ? why.why : Cancellation::kNone; };
    auto answer = transport.Send(waiting);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.status().code(), why.code) << answer.status().message();
    EXPECT_NE(answer.status().message().find(std::string(": ") + why.cause), std::string::npos)
        << answer.status().message();
  }
  HttpRequest timed = Get(silent.URL() + "/timed");
  HttpTransport::Attempt attempt = transport.SendOnce(timed, 200ms);
  ASSERT_FALSE(attempt.result.ok());
  EXPECT_EQ(attempt.result.status().code(), StatusCode::kDeadlineExceeded);
  EXPECT_EQ(attempt.end, AttemptEnd::kNotSent);
  EXPECT_EQ(attempt.sends, 0);
  EXPECT_EQ(silent.heads().size(), 1u);

  release = true;
  holding.join();
}

// A server with fewer threads than the requests in flight, which keeps idle
// connections until the client closes them: the handshakes of the new
// connections wait for a thread that only our idle connections hold, and
// get one because the pool closes those. Left to themselves, the requests
// would wait until their generous limit, which is only there to end a hung
// test.
TEST(HttpTransportPoolTest, ASmallServerIsNotStarvedByIdleConnections) {
  standin::Options standin_options;
  standin_options.api_key = "k";
  standin_options.tls = true;
  standin_options.worker_threads = 2;
  standin_options.idle_timeout = std::chrono::seconds(0);
  const std::string cert = testing::TempDir() + "/pool_small_server_cert.pem";
  standin_options.cert_out = cert;
  std::string error;
  auto server = standin::Server::Start(standin_options, &error);
  ASSERT_NE(server, nullptr) << error;
  HttpTransportOptions options;
  options.ca_file = cert;
  options.idle_linger = std::chrono::hours(1);
  HttpTransport transport(options);
  HttpRequest request = Get(server->BaseURL() + "/orgs");
  request.timeout = 120s;
  EXPECT_EQ(SendAtOnce(transport, request, 6), 6);
  EXPECT_EQ(server->Requests().size(), 6u);
}

TEST(ClientCancelTest, ClientPassesItsCancellationToEveryRequest) {
  RawServer server([](const std::string&) {
    return Answer("200 OK", "", R"({"ts":1,"success":true,"response":null})");
  });
  auto config = std::make_shared<Config>();
  config->base_url = std::make_shared<const client::URL>(client::URL::Parse(server.URL()).value());
  HttpTransport transport;
  Client plain = Client::New(config, &transport);
  Client stopped = plain.WithCancellation([] { return Cancellation::kCancelled; });
  EXPECT_TRUE(plain.Get("orgs").ok());
  EXPECT_EQ(stopped.Get("orgs").status().message(),
            "Get \"" + server.URL() + "/orgs?accountIdentifier=\": context canceled");
  EXPECT_EQ(client::DeleteComputeGroup(stopped, "1", "g").message(),
            "Delete \"" + server.URL() +
                "/orgs/1/spotgroups/g?accountIdentifier=&cloud_resources=true\": "
                "context canceled");
  EXPECT_EQ(server.heads().size(), 1u);
}

TEST(ClientNestingTest, DeeplyNestedAnswerFailsCleanly) {
  const int depth = 100000;
  const std::string body =
      R"({"success":false,"errors":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  RawServer server(
      [&body](const std::string&) { return Answer("500 Internal Server Error", "", body); });
  auto config = std::make_shared<Config>();
  config->base_url = std::make_shared<const client::URL>(client::URL::Parse(server.URL()).value());
  HttpTransport transport;
  EXPECT_EQ(Client::New(config, &transport).Get("orgs").status().message(),
            "Failed to parse api response. invalid character '[' exceeded max depth (1000 nested "
            "arrays and objects)");
}

}  // namespace
}  // namespace client
