// The four operations of the rule resource as the framework calls them:
// configured value, resource data and context in, diagnostics out.
#include "pkg/tf/slumberwatch_rule/rule_resource.h"

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/sdk/context.h"
#include "pkg/client/http_transport.h"
#include "pkg/tf/slumberwatch_rule/rule_test_fixture.h"
#include "testsupport/silent_http_server.h"

namespace tf {
namespace {

using framework::Context;
using framework::CrudFunc;
using framework::Diagnostics;

constexpr char kDatabaseRule[] = R"({"name": "db", "kind": "database", "cloud_account_id": "ca",
    "database": [{"id": "d-1", "region": "r"}]})";

std::string Summaries(const Diagnostics& diags) {
  std::string out;
  for (const auto& d : diags.items()) out += "[" + d.summary + "]";
  return out;
}

class LifecycleTest : public RuleTest {
 protected:
  framework::Resource resource_ = RuleResource();
};

TEST_F(LifecycleTest, EveryOperationNeedsTheConfig) {
  for (const CrudFunc& op : {resource_.create, resource_.read, resource_.update, resource_.del}) {
    ResourceData d = Planned(kDatabaseRule, "5");
    Diagnostics diags = op(Context(), d, std::any(std::string("not a config")));
    EXPECT_EQ(Summaries(diags), "[config is not set]");
  }
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(LifecycleTest, CreateUpdateDeleteSendTheId) {
  ResourceData created = Planned(kDatabaseRule);
  ASSERT_EQ(Summaries(resource_.create(Context(), created, std::any(Config()))), "");
  const std::string id = created.Id();
  ASSERT_FALSE(id.empty());
  EXPECT_NE(server_->RuleJSON(kAccount, std::stoll(id)), "");

  ResourceData updated = Planned(R"({"name": "db2", "kind": "database", "cloud_account_id": "ca",
      "database": [{"id": "d-1", "region": "r"}]})",
                                 id);
  ASSERT_EQ(Summaries(resource_.update(Context(), updated, std::any(Config()))), "");
  EXPECT_EQ(updated.Id(), id);

  ResourceData deleted =
      NewResourceData(Schema(), Value(), ObjectFromJson(Schema(), kDatabaseRule));
  deleted.SetId(id);
  ASSERT_EQ(Summaries(resource_.del(Context(), deleted, std::any(Config()))), "");
  EXPECT_EQ(server_->RuleJSON(kAccount, std::stoll(id)), "");

  auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(nlohmann::json::parse(requests[0].body)["service"]["id"], 0);
  EXPECT_EQ(requests[1].method, "POST");
  auto update = nlohmann::json::parse(requests[1].body);
  EXPECT_EQ(update["service"]["id"], std::stoll(id));
  EXPECT_EQ(update["service"]["name"], "db2");
  EXPECT_EQ(update["deps"], nlohmann::json::array());
  EXPECT_EQ(update["apply_now"], false);
  EXPECT_EQ(requests[2].method, "DELETE");
  EXPECT_EQ(requests[2].path, "/accounts/" + std::string(kAccount) + "/slumberwatch/rules/" + id);
  EXPECT_EQ(requests[2].body, "");
}

TEST_F(LifecycleTest, CreateTakesTheIdOfTheAnswer) {
  server_->ScriptResponse(200, R"({"success": true, "errors": [], "response": {"id": 17}})");
  ResourceData d = Planned(kDatabaseRule);
  ASSERT_EQ(Summaries(resource_.create(Context(), d, std::any(Config()))), "");
  EXPECT_EQ(d.Id(), "17");
}

struct FailureCase {
  const char* name;
  const char* operation;  // create, read, update, delete
  std::string config_json;
  std::string id;
  std::string want;
  bool requests;  // whether a request reaches the service
};

class FailureTest : public LifecycleTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, OneDiagnosticAndTheIdStays) {
  const FailureCase& c = GetParam();
  std::string op = c.operation;
  ResourceData d = op == "read" || op == "delete"
                       ? NewResourceData(Schema(), Value(), ObjectFromJson(Schema(), c.config_json))
                       : Planned(c.config_json);
  if (!c.id.empty()) d.SetId(c.id);
  const CrudFunc& run = op == "create"   ? resource_.create
                        : op == "read"   ? resource_.read
                        : op == "update" ? resource_.update
                                         : resource_.del;
  Diagnostics diags = run(Context(), d, std::any(Config()));
  EXPECT_EQ(Summaries(diags), "[" + c.want + "]");
  EXPECT_EQ(d.Id(), c.id);
  EXPECT_EQ(server_->Requests().empty(), !c.requests);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureTest,
    testing::Values(
        FailureCase{"ReadOfBadId", "read", kDatabaseRule, "abc", "Invalid id: abc", false},
        FailureCase{"DeleteOfBadId", "delete", kDatabaseRule, "abc",
                    "parsing rule id \"abc\": not a base-10 integer", false},
        FailureCase{"UpdateWithBadKind", "update", R"({"kind": "vm"})", "42",
                    "invalid rule kind. supported kinds are instance, clusters, containers and "
                    "database",
                    false},
        FailureCase{"CreateWithoutDatabase", "create", R"({"kind": "database"})", "",
                    "database configuration is required", false},
        // A rule the service no longer has fails the refresh and stays.
        FailureCase{"ReadOfGoneRule", "read", kDatabaseRule, "987654",
                    "Error processing request. [Rule not found]", true},
        FailureCase{"UpdateOfGoneRule", "update", kDatabaseRule, "987654",
                    "Error processing request. [Rule not found]", true},
        FailureCase{"DeleteOfGoneRule", "delete", kDatabaseRule, "987654",
                    "Error processing request. [Rule not found]", true}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Terraform's Stop cancels the operation's context. A read in flight ends
// at once; a create or delete that has gone out runs on to its answer, which
// is recorded as usual, and ends as outcome unknown when none comes within
// the grace period; one stopped before its request went changed nothing.
TEST_F(LifecycleTest, StopEndsReadsAndLetsWritesThatWentOutFinish) {
  enum class Stop { kBefore, kOnTheWire };
  struct Case {
    const char* name;
    CrudFunc framework::Resource::*operation;
    Stop when;
    bool answered;       // the service answers after the stop
    const char* id;      // the ID afterwards
    std::string errors;  // the summaries; URL stands for the service's
  };
  const std::string kCreate =
      "Post \"URL/accounts/acct-r/slumberwatch/rules?accountIdentifier=acct-r\": ";
  const std::string kDelete =
      "Delete \"URL/accounts/acct-r/slumberwatch/rules/3?accountIdentifier=acct-r\": ";
  const std::string kLost =
      "the run was stopped and no answer came within 0.200s; the request had been sent, so its "
      "outcome is unknown: the service may have carried it out";
  const std::string kNothingChanged =
      "The run was stopped before this change was sent, so nothing was changed in the service. ";
  const Case cases[] = {
      {"read on the wire", &framework::Resource::read, Stop::kOnTheWire, false, "3",
       "[Get \"URL/accounts/acct-r/slumberwatch/rules/3?accountIdentifier=acct-r\": context "
       "canceled]"},
      {"create on the wire, answered", &framework::Resource::create, Stop::kOnTheWire, true, "17",
       ""},
      {"delete on the wire, answered", &framework::Resource::del, Stop::kOnTheWire, true, "3", ""},
      {"create on the wire, never answered", &framework::Resource::create, Stop::kOnTheWire, false,
       "", "[" + kCreate + kLost + "]"},
      {"delete on the wire, never answered", &framework::Resource::del, Stop::kOnTheWire, false,
       "3", "[" + kDelete + kLost + "]"},
      {"create stopped before it went", &framework::Resource::create, Stop::kBefore, false, "",
       "[" + kNothingChanged + kCreate + "context canceled]"},
      {"delete stopped before it went", &framework::Resource::del, Stop::kBefore, false, "3",
       "[" + kNothingChanged + kDelete + "context canceled]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::SilentHttpServer silent;
    ASSERT_FALSE(silent.BaseURL().empty());
    client::HttpTransportOptions options;
    options.stop_grace = std::chrono::milliseconds(200);
    client::HttpTransport transport(options);
    ProviderConfig config = Config();
    config.api_url = std::make_shared<const client::URL>(*client::URL::Parse(silent.BaseURL()));
    config.transport = &transport;
    const bool create = c.operation == &framework::Resource::create;
    ResourceData d =
        create ? Planned(kDatabaseRule)
               : NewResourceData(Schema(), Value(), ObjectFromJson(Schema(), kDatabaseRule));
    if (!create) d.SetId("3");
    Context ctx;
    if (c.when == Stop::kBefore) ctx.Cancel();
    auto run = std::async(std::launch::async,
                          [&] { return (resource_.*c.operation)(ctx, d, std::any(config)); });
    if (c.when == Stop::kOnTheWire) {
      ASSERT_TRUE(silent.WaitForRequests(0, std::chrono::seconds(30)));
      ctx.Cancel();
    }
    if (c.answered) {
      const std::string body = R"({"ts":1,"success":true,"response":{"id":17}})";
      silent.AnswerEach("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }
    Diagnostics diags = run.get();
    silent.Close();
    std::string want = c.errors;
    for (size_t at = want.find("URL"); at != std::string::npos; at = want.find("URL", at)) {
      want.replace(at, 3, silent.BaseURL());
    }
    EXPECT_EQ(Summaries(diags), want);
    EXPECT_EQ(d.Id(), c.id);
    EXPECT_EQ(silent.requests(), c.when == Stop::kBefore ? 0 : 1);
  }
}

}  // namespace
}  // namespace tf
