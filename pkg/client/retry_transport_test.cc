// Retries end to end: the client against the stand-in failing on purpose,
// with time driven by a fake timer so that no test sleeps through a wait.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "pkg/client/client.h"
#include "pkg/client/retry_timer.h"
#include "standin/standin_server.h"

namespace client {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kKey[] = "key";

// Time passes only when slept; the sleeps add up in `slept`. Cancels with
// `stop_after_sleeps` set once that many sleeps have passed.
class FakeTimer final : public RetryTimer {
 public:
  std::chrono::steady_clock::time_point Now() override { return now_; }
  std::chrono::system_clock::time_point WallClock() override {
    return std::chrono::system_clock::time_point() +
           (now_ - std::chrono::steady_clock::time_point());
  }
  void Sleep(milliseconds duration) override {
    now_ += duration;
    slept += duration;
    ++sleeps;
  }
  double Jitter() override { return 0; }

  milliseconds slept{0};
  int sleeps = 0;

 private:
  std::chrono::steady_clock::time_point now_;
};

class RetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::Options options;
    options.api_key = kKey;
    std::string error;
    server_ = standin::Server::Start(options, &error);
    ASSERT_NE(server_, nullptr) << error;
    HttpTransportOptions transport_options;
    transport_options.retry_timer = &timer_;
    transport_ = std::make_unique<HttpTransport>(transport_options);
  }

  Client MakeClient(const std::string& base_url, int retries = 4) {
    auto config = std::make_shared<Config>();
    config->base_url = std::make_shared<const URL>(URL::Parse(base_url).value());
    config->api_key = kKey;
    config->account_id = "A";
    return Client::New(config, transport_.get())
        .WithRetries(RetryPolicy::WithRetries(retries),
                     [this](const std::string& line) { log_.push_back(line); });
  }
  Client MakeClient() { return MakeClient(server_->BaseURL()); }

  int64_t NewRule(const Client& api) {
    Rule rule;
    rule.Name = "r";
    EXPECT_TRUE(api.SaveRule(&rule, JsonList<RuleDependency>()).ok());
    return rule.ID;
  }

  int Sent(const std::string& method) const {
    int count = 0;
    for (const auto& request : server_->Requests()) count += request.method == method;
    return count;
  }

  std::unique_ptr<standin::Server> server_;
  FakeTimer timer_;
  std::unique_ptr<HttpTransport> transport_;
  std::vector<std::string> log_;
};

// A fault that strikes the next request of `method` only.
standin::Fault Once(standin::Fault::Kind kind, int status, const std::string& method,
                    std::string retry_after = "") {
  standin::Fault fault;
  fault.kind = kind;
  fault.status = status;
  fault.methods = {method};
  fault.retry_after = std::move(retry_after);
  fault.limit = 1;
  return fault;
}

// Which request fails how, and whether it is sent again: a create is sent
// again only when the service said it did not carry it out.
TEST_F(RetryTest, EachOperationIsRetriedOnlyWhenThatIsSafe) {
  enum class Op { kRead, kCreate, kUpdate, kDelete };
  struct Case {
    const char* name;
    Op op;
    bool drop;      // the connection closes with no answer
    int status;     // else this answer, once
    bool succeeds;  // the operation ends well
    int sends;      // requests of the operation's method the stand-in saw
  };
  const Case cases[] = {
      {"read after 503", Op::kRead, false, 503, true, 2},
      {"read after 429", Op::kRead, false, 429, true, 2},
      {"read after 502", Op::kRead, false, 502, true, 2},
      {"read after 504", Op::kRead, false, 504, true, 2},
      {"read after a dropped connection", Op::kRead, true, 0, true, 2},
      {"read after 500 is not retried", Op::kRead, false, 500, false, 1},
      {"read after 400 is not retried", Op::kRead, false, 400, false, 1},
      {"create after 503", Op::kCreate, false, 503, true, 2},
      {"create after 429", Op::kCreate, false, 429, true, 2},
      {"create after 502 is not retried", Op::kCreate, false, 502, false, 1},
      {"create after 504 is not retried", Op::kCreate, false, 504, false, 1},
      {"create after a dropped connection is not retried", Op::kCreate, true, 0, false, 1},
      {"update after 502", Op::kUpdate, false, 502, true, 2},
      {"update after a dropped connection", Op::kUpdate, true, 0, true, 2},
      {"delete after 504", Op::kDelete, false, 504, true, 2},
      {"delete after a dropped connection", Op::kDelete, true, 0, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client api = MakeClient();
    // A request first, so that the connection the fault hits is a kept-alive
    // one, where libcurl would quietly send a request again on its own.
    const int64_t id = NewRule(api);
    server_->ClearRequests();
    const char* method = c.op == Op::kRead ? "GET" : c.op == Op::kDelete ? "DELETE" : "POST";
    if (c.drop) {
      server_->AddFault(Once(standin::Fault::Kind::kDrop, 0, method));
    } else {
      server_->ScriptResponse(c.status,
                              R"({"ts":1,"success":false,"errors":["try again"],"response":null})");
    }
    Status result;
    if (c.op == Op::kRead) {
      result = api.GetRule(id).status();
    } else if (c.op == Op::kCreate) {
      Rule rule;
      rule.Name = "new";
      result = api.SaveRule(&rule, JsonList<RuleDependency>());
    } else if (c.op == Op::kUpdate) {
      Rule rule;
      rule.ID = id;
      rule.Name = "renamed";
      result = api.SaveRule(&rule, JsonList<RuleDependency>());
    } else {
      Rule rule;
      rule.ID = id;
      result = api.DeleteRule(rule);
    }
    server_->ClearFaults();
    EXPECT_EQ(result.ok(), c.succeeds) << result.message();
    EXPECT_EQ(Sent(method), c.sends);
    if (c.op == Op::kCreate && c.drop) {
      EXPECT_NE(result.message().find("outcome is unknown"), std::string::npos) << result.message();
    }
  }
}

TEST_F(RetryTest, RetryAfterSetsTheWaitAndEachRetryIsLogged) {
  struct Case {
    const char* name;
    standin::Fault::Kind kind;
    int status;
    const char* retry_after;
    milliseconds slept;
  };
  const Case cases[] = {
      // No Retry-After: the first backoff, 500 ms with no jitter.
      {"503 without Retry-After", standin::Fault::Kind::kStatus, 503, "", milliseconds(500)},
      {"503 Retry-After 2", standin::Fault::Kind::kStatus, 503, "2", seconds(2)},
      {"429 Retry-After 0", standin::Fault::Kind::kStatus, 429, "0", milliseconds(0)},
      {"429 Retry-After far off", standin::Fault::Kind::kStatus, 429, "3600", seconds(30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    timer_.slept = milliseconds(0);
    log_.clear();
    Client api = MakeClient();
    server_->AddFault(Once(c.kind, c.status, "GET", c.retry_after));
    EXPECT_TRUE(api.ListRules().ok());
    server_->ClearFaults();
    EXPECT_EQ(timer_.slept, c.slept);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].find("attempt 1 of 5 failed (status " + std::to_string(c.status) + ")"),
              std::string::npos)
        << log_[0];
  }
}

TEST_F(RetryTest, AServiceThatStaysDownFailsWithTheLastAnswerWithinTheBounds) {
  standin::Fault down;
  down.status = 503;
  down.retry_after = "25";
  server_->AddFault(down);
  auto answer = MakeClient().ListRules();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.status().code(), StatusCode::kUnavailable);
  EXPECT_EQ(answer.status().message(),
            "Error processing request. [service temporarily unavailable]");
  // 25 s waits: the third wait would end past the 60 s bound.
  EXPECT_EQ(Sent("GET"), 3);
  EXPECT_EQ(timer_.slept, seconds(50));

  // Without Retry-After the attempts run out first: 0.5 + 1 + 2 + 4 s.
  server_->ClearRequests();
  server_->ClearFaults();
  down.retry_after = "";
  server_->AddFault(down);
  timer_.slept = milliseconds(0);
  EXPECT_FALSE(MakeClient().ListRules().ok());
  EXPECT_EQ(Sent("GET"), 5);
  EXPECT_EQ(timer_.slept, milliseconds(7500));
}

TEST_F(RetryTest, ZeroRetriesSendsEveryRequestOnce) {
  server_->AddFault(Once(standin::Fault::Kind::kStatus, 503, "GET"));
  auto answer = MakeClient(server_->BaseURL(), 0).ListRules();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.status().message(),
            "Error processing request. [service temporarily unavailable]");
  EXPECT_EQ(Sent("GET"), 1);
  EXPECT_TRUE(log_.empty());

  // Nor does libcurl send a create again when its kept-alive connection
  // drops: with retrying off too, the create goes once.
  Client once = MakeClient(server_->BaseURL(), 0);
  NewRule(once);
  server_->ClearRequests();
  server_->AddFault(Once(standin::Fault::Kind::kDrop, 0, "POST"));
  Rule rule;
  EXPECT_FALSE(once.SaveRule(&rule, JsonList<RuleDependency>()).ok());
  EXPECT_EQ(Sent("POST"), 1);
}

TEST_F(RetryTest, StopDuringAWaitEndsTheRequestAsCancelled) {
  standin::Fault down;
  down.retry_after = "30";
  server_->AddFault(down);
  // Stop comes during the first wait, once one slice of it has passed.
  Client api = MakeClient().WithCancellation(
      [this] { return timer_.sleeps > 0 ? Cancellation::kCancelled : Cancellation::kNone; });
  auto answer = api.ListRules();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.status().code(), StatusCode::kCancelled);
  EXPECT_NE(answer.status().message().find("context canceled"), std::string::npos);
  EXPECT_EQ(Sent("GET"), 1);
  EXPECT_EQ(timer_.slept, kCancelPollInterval);
}

TEST_F(RetryTest, ACreateIsRetriedWhenItsConnectionCouldNotBeMade) {
  // A port nobody listens on any more.
  const std::string gone = server_->BaseURL();
  server_.reset();
  Rule rule;
  rule.Name = "r";
  Status saved = MakeClient(gone).SaveRule(&rule, JsonList<RuleDependency>());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.code(), StatusCode::kUnavailable);
  EXPECT_EQ(log_.size(), 4u);
}

}  // namespace
}  // namespace client
