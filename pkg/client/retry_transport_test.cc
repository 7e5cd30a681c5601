// Retries end to end: the client against the stand-in failing on purpose,
// with time driven by a fake timer so that no test sleeps through a wait.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pkg/client/client.h"
#include "pkg/client/compute_group_endpoints.h"
#include "pkg/client/retry_timer.h"
#include "pkg/client/rule_endpoints.h"
#include "standin/standin_server.h"
#include "testsupport/loopback_listener.h"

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
    EXPECT_TRUE(client::SaveRule(api, &rule, JsonList<RuleDependency>()).ok());
    return rule.ID;
  }

  // Rules the service holds, as its listing says.
  size_t RuleCount() {
    auto answer = client::ListRulesAnswer(MakeClient(), milliseconds(0));
    EXPECT_TRUE(answer.ok());
    if (!answer.ok()) return 0;
    return nlohmann::json::parse(answer->body)["response"].size();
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

// A fault that strikes the next `limit` requests of `method`.
standin::Fault Times(standin::Fault::Kind kind, const std::string& method, int limit) {
  standin::Fault fault = Once(kind, 0, method);
  fault.limit = limit;
  return fault;
}

// Which request fails how, and whether it is sent again: a create is sent
// again only when the service said it did not carry it out.
TEST_F(RetryTest, EachOperationIsRetriedOnlyWhenThatIsSafe) {
  enum class Op { kRead, kCreate, kUpdate, kDelete, kGroupCreate, kGroupUpdate };
  enum class Fail { kStatus, kDrop, kDropAfter };
  struct Case {
    const char* name;
    Op op;
    Fail fail;
    int status;        // kStatus: this answer, once
    int drops;         // kDrop, kDropAfter: this many requests in a row
    bool succeeds;     // the operation ends well
    int sends;         // requests of the operation's method the stand-in saw
    int loop_retries;  // retry lines logged: the client's loop, not libcurl, retried
  };
  const Case cases[] = {
      {"read after 503", Op::kRead, Fail::kStatus, 503, 0, true, 2, 1},
      {"read after 429", Op::kRead, Fail::kStatus, 429, 0, true, 2, 1},
      {"read after 502", Op::kRead, Fail::kStatus, 502, 0, true, 2, 1},
      {"read after 504", Op::kRead, Fail::kStatus, 504, 0, true, 2, 1},
      // The first drop hits a kept-alive connection, which libcurl quietly
      // replaces; the second, on a fresh one, reaches the retry loop.
      {"read after two dropped connections", Op::kRead, Fail::kDrop, 0, 2, true, 3, 1},
      {"read after 500 is not retried", Op::kRead, Fail::kStatus, 500, 0, false, 1, 0},
      {"read after 400 is not retried", Op::kRead, Fail::kStatus, 400, 0, false, 1, 0},
      {"create after 503", Op::kCreate, Fail::kStatus, 503, 0, true, 2, 1},
      {"create after 429", Op::kCreate, Fail::kStatus, 429, 0, true, 2, 1},
      {"create after 502 is not retried", Op::kCreate, Fail::kStatus, 502, 0, false, 1, 0},
      {"create after 504 is not retried", Op::kCreate, Fail::kStatus, 504, 0, false, 1, 0},
      {"create after a dropped connection is not retried", Op::kCreate, Fail::kDrop, 0, 1, false, 1,
       0},
      {"create whose answer was lost is not retried", Op::kCreate, Fail::kDropAfter, 0, 1, false, 1,
       0},
      {"update after 502", Op::kUpdate, Fail::kStatus, 502, 0, true, 2, 1},
      {"update after two dropped connections", Op::kUpdate, Fail::kDrop, 0, 2, true, 3, 1},
      {"delete after 504", Op::kDelete, Fail::kStatus, 504, 0, true, 2, 1},
      {"delete after two dropped connections", Op::kDelete, Fail::kDrop, 0, 2, true, 3, 1},
      {"group create whose answer was lost is not retried", Op::kGroupCreate, Fail::kDropAfter, 0,
       1, false, 1, 0},
      {"group update after 502", Op::kGroupUpdate, Fail::kStatus, 502, 0, true, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client api = MakeClient();
    // A request first, so that the connection the fault hits is a kept-alive
    // one, where libcurl would quietly send a request again on its own.
    const int64_t id = NewRule(api);
    ComputeGroup group;
    group.OrgID = "1";
    group.Name = "g";
    if (c.op == Op::kGroupUpdate) {
      ASSERT_TRUE(client::SaveComputeGroup(api, &group).ok());
    }
    server_->ClearRequests();
    log_.clear();
    const char* method = c.op == Op::kRead ? "GET" : c.op == Op::kDelete ? "DELETE" : "POST";
    if (c.fail == Fail::kDrop) {
      server_->AddFault(Times(standin::Fault::Kind::kDrop, method, c.drops));
    } else if (c.fail == Fail::kDropAfter) {
      server_->AddFault(Times(standin::Fault::Kind::kDropAfter, method, c.drops));
    } else {
      server_->ScriptResponse(c.status,
                              R"({"ts":1,"success":false,"errors":["try again"],"response":null})");
    }
    Status result;
    if (c.op == Op::kRead) {
      result = client::GetRule(api, id).status();
    } else if (c.op == Op::kCreate) {
      Rule rule;
      rule.Name = "new";
      result = client::SaveRule(api, &rule, JsonList<RuleDependency>());
    } else if (c.op == Op::kUpdate) {
      Rule rule;
      rule.ID = id;
      rule.Name = "renamed";
      result = client::SaveRule(api, &rule, JsonList<RuleDependency>());
    } else if (c.op == Op::kDelete) {
      Rule rule;
      rule.ID = id;
      result = client::DeleteRule(api, rule);
    } else {
      group.Name = "renamed";
      result = client::SaveComputeGroup(api, &group);
    }
    server_->ClearFaults();
    server_->ClearScriptedResponses();
    EXPECT_EQ(result.ok(), c.succeeds) << result.message();
    EXPECT_EQ(Sent(method), c.sends);
    EXPECT_EQ(static_cast<int>(log_.size()), c.loop_retries);
    if (c.fail != Fail::kStatus && !c.succeeds) {
      EXPECT_EQ(result.code(), StatusCode::kOutcomeUnknown);
      EXPECT_NE(result.message().find("its outcome is unknown; it was not sent again"),
                std::string::npos)
          << result.message();
    }
  }
}

// A delete whose answer was lost after the service carried it out is sent
// again and meets "not found": the object is gone, so the delete succeeded.
// A first attempt that meets "not found" still fails. The answer is lost
// twice: on the kept-alive connection, where libcurl sends the delete again
// itself, and on the new one, so that the retry loop sends the third copy.
TEST_F(RetryTest, ARetriedDeleteThatFindsNothingSucceeds) {
  struct Case {
    const char* name;
    bool group;
    bool exists;       // the object is there before the delete
    bool answer_lost;  // the first attempt's answer is lost
    bool succeeds;
    int sends;
    size_t loop_retries;  // retry lines logged
  };
  const Case cases[] = {
      {"rule, answer lost", false, true, true, true, 3, 1},
      {"group, answer lost", true, true, true, true, 3, 1},
      {"rule unknown at the first attempt", false, false, false, false, 1, 0},
      {"group unknown at the first attempt", true, false, false, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client api = MakeClient();
    Rule rule;
    rule.ID = 987654;
    ComputeGroup group;
    group.OrgID = "1";
    group.ID = "no-such-group";
    if (c.exists && c.group) {
      group.ID.clear();
      group.Name = "g";
      ASSERT_TRUE(client::SaveComputeGroup(api, &group).ok());
    } else if (c.exists) {
      rule.ID = NewRule(api);
    }
    server_->ClearRequests();
    log_.clear();
    if (c.answer_lost) server_->AddFault(Times(standin::Fault::Kind::kDropAfter, "DELETE", 2));
    Status deleted = c.group ? client::DeleteComputeGroup(api, group.OrgID, group.ID)
                             : client::DeleteRule(api, rule);
    server_->ClearFaults();
    EXPECT_EQ(deleted.ok(), c.succeeds) << deleted.message();
    if (!c.succeeds) {
      EXPECT_EQ(deleted.code(), StatusCode::kNotFound) << deleted.message();
    }
    EXPECT_EQ(Sent("DELETE"), c.sends);
    EXPECT_EQ(log_.size(), c.loop_retries);
    // Gone from the service either way.
    if (c.group) {
      EXPECT_EQ(client::GetComputeGroup(api, group.OrgID, group.ID).status().code(),
                StatusCode::kNotFound);
    } else {
      EXPECT_EQ(client::GetRuleWithDependencies(api, rule.ID).status().code(),
                StatusCode::kNotFound);
    }
  }
}

// An answer whose envelope says the work was done is the result whatever
// its status: a create answered 503 so is not sent again.
TEST_F(RetryTest, ASuccessEnvelopeIsNeverRetried) {
  Client api = MakeClient();
  NewRule(api);
  server_->ClearRequests();
  server_->ScriptResponse(503, R"({"success":true,"response":{"id":17}})");
  Rule rule;
  rule.Name = "new";
  Status saved = client::SaveRule(api, &rule, JsonList<RuleDependency>());
  EXPECT_TRUE(saved.ok()) << saved.message();
  EXPECT_EQ(rule.ID, 17);
  EXPECT_EQ(Sent("POST"), 1);
  EXPECT_TRUE(log_.empty());
}

// A create takes one round trip on a kept-alive connection, and still goes
// once when that connection ends around it.
TEST_F(RetryTest, ACreateOnAKeptAliveConnectionIsNeverSentTwice) {
  struct Case {
    const char* name;
    standin::Fault::Kind kind;
    const char* method;  // the request the fault strikes
    bool created;        // the create succeeds
    int made;            // rules the service made of it
    // Connections the create opened, where that is the point of the row.
    std::optional<std::size_t> opened;
  };
  const Case cases[] = {
      // The connection is closed by the server after a read, before the
      // create goes: libcurl sees it gone and opens another.
      {"connection closed before the create", standin::Fault::Kind::kCloseAfter, "GET", true, 1, 1},
      // The create is read and the connection closed, nothing done.
      {"dropped before it was carried out", standin::Fault::Kind::kDrop, "POST", false, 0, {}},
      // The create is carried out and its answer lost.
      {"dropped after it was carried out", standin::Fault::Kind::kDropAfter, "POST", false, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client api = MakeClient();
    NewRule(api);
    const size_t rules = RuleCount();
    server_->ClearRequests();
    server_->AddFault(Once(c.kind, 0, c.method));
    if (std::string(c.method) == "GET") {
      const int64_t closes = server_->ClosesAfterAnswer();
      ASSERT_TRUE(client::GetAccessPoints(api).ok());
      // The create goes once the server has ended the connection.
      ASSERT_TRUE(server_->WaitForClosesAfterAnswer(closes + 1, seconds(30)));
    }
    const std::size_t connections = transport_->ConnectionsOpened();
    Rule rule;
    rule.Name = "new";
    Status saved = client::SaveRule(api, &rule, JsonList<RuleDependency>());
    const std::size_t opened = transport_->ConnectionsOpened() - connections;
    server_->ClearFaults();
    if (c.opened) {
      EXPECT_EQ(opened, *c.opened);
    }
    EXPECT_EQ(saved.ok(), c.created) << saved.message();
    EXPECT_EQ(Sent("POST"), 1);
    EXPECT_EQ(RuleCount(), rules + c.made);
    if (!c.created) {
      EXPECT_EQ(saved.code(), StatusCode::kOutcomeUnknown);
      EXPECT_NE(saved.message().find("outcome is unknown"), std::string::npos) << saved.message();
    }
  }
}

TEST_F(RetryTest, CreatesTakeTheKeptAliveConnection) {
  Client api = MakeClient();
  NewRule(api);
  const std::size_t connections = transport_->ConnectionsOpened();
  for (int i = 0; i < 3; ++i) NewRule(api);
  EXPECT_EQ(transport_->ConnectionsOpened(), connections);
  EXPECT_EQ(Sent("POST"), 4);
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
    EXPECT_TRUE(client::ListRules(api).ok());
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
  auto answer = client::ListRules(MakeClient());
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
  EXPECT_FALSE(client::ListRules(MakeClient()).ok());
  EXPECT_EQ(Sent("GET"), 5);
  EXPECT_EQ(timer_.slept, milliseconds(7500));
}

TEST_F(RetryTest, ZeroRetriesSendsEveryRequestOnce) {
  server_->AddFault(Once(standin::Fault::Kind::kStatus, 503, "GET"));
  auto answer = client::ListRules(MakeClient(server_->BaseURL(), 0));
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
  EXPECT_FALSE(client::SaveRule(once, &rule, JsonList<RuleDependency>()).ok());
  EXPECT_EQ(Sent("POST"), 1);
}

TEST_F(RetryTest, StopDuringAWaitEndsTheRequestAsCancelled) {
  standin::Fault down;
  down.retry_after = "30";
  server_->AddFault(down);
  // Stop comes during the first wait, once one slice of it has passed.
  Client api = MakeClient().WithCancellation(
      [this] { return timer_.sleeps > 0 ? Cancellation::kCancelled : Cancellation::kNone; });
  auto answer = client::ListRules(api);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.status().code(), StatusCode::kCancelled);
  EXPECT_NE(answer.status().message().find("context canceled"), std::string::npos);
  EXPECT_EQ(Sent("GET"), 1);
  EXPECT_EQ(timer_.slept, kCancelPollInterval);
}

TEST_F(RetryTest, ACreateIsRetriedWhenItsConnectionCouldNotBeMade) {
  int closed_port = 0;
  const int closed = testsupport::BindWithoutListening(&closed_port);
  ASSERT_GE(closed, 0);
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port);
  Rule rule;
  rule.Name = "r";
  Status saved = client::SaveRule(MakeClient(refused), &rule, JsonList<RuleDependency>());
  ::close(closed);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.code(), StatusCode::kUnavailable);
  EXPECT_EQ(log_.size(), 4u);
}

}  // namespace
}  // namespace client
