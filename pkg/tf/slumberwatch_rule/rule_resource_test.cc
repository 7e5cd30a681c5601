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
#include "pkg/client/rule_endpoints.h"
#include "pkg/tf/slumberwatch_rule/rule_controller.h"
#include "pkg/tf/slumberwatch_rule/rule_test_fixture.h"
#include "testsupport/silent_http_server.h"

namespace tf {
namespace {

using framework::Context;
using framework::CrudFunc;
using framework::Diagnostics;

// A complete configuration for kind database, used as plan or as state. The single block is
// written as a list of one, the form in which the schema's values hold it.
constexpr char kDatabaseRule[] = R"({"name": "db", "kind": "database", "cloud_account_id": "ca",
    "database": [{"id": "d-1", "region": "r"}]})";

// Brackets around each summary let one comparison check the number of diagnostics as well as their
// text: two errors a and b give "[a][b]", and none gives the empty string.
std::string Summaries(const Diagnostics& diags) {
  std::string out;
  for (const auto& d : diags.items()) out += "[" + d.summary + "]";
  return out;
}

class LifecycleTest : public RuleTest {
 protected:
  // googletest builds a new fixture object for each test, so no test sees a resource that another
  // has changed.
  framework::Resource resource_ = RuleResource();
};

TEST_F(LifecycleTest, EveryOperationNeedsTheConfig) {
  for (const CrudFunc& op : {resource_.create, resource_.read, resource_.update, resource_.del}) {
    ResourceData d = Planned(kDatabaseRule, "5");
    // The any holds a string where a ProviderConfig is expected. The plan and the ID are valid, so
    // the configuration is the one thing left to object to.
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

  // Only the name differs from the created rule, which lets the checks below tell the second post
  // from the first.
  ResourceData updated = Planned(R"({"name": "db2", "kind": "database", "cloud_account_id": "ca",
      "database": [{"id": "d-1", "region": "r"}]})",
                                 id);
  ASSERT_EQ(Summaries(resource_.update(Context(), updated, std::any(Config()))), "");
  EXPECT_EQ(updated.Id(), id);

  // A delete has no planned configuration: a null value takes its place and the rule's data come
  // in as prior state.
  ResourceData deleted =
      NewResourceData(Schema(), Value(), ObjectFromJson(Schema(), kDatabaseRule));
  deleted.SetId(id);
  ASSERT_EQ(Summaries(resource_.del(Context(), deleted, std::any(Config()))), "");
  EXPECT_EQ(server_->RuleJSON(kAccount, std::stoll(id)), "");

  auto requests = server_->Requests();
  // Three operations, three requests: a create or update that also read the rule back would fail
  // here.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  // Create and update are both a POST, told apart by the id in the body: 0 for a new rule, the
  // stored number for an existing one.
  EXPECT_EQ(nlohmann::json::parse(requests[0].body)["service"]["id"], 0);
  EXPECT_EQ(requests[1].method, "POST");
  auto update = nlohmann::json::parse(requests[1].body);
  EXPECT_EQ(update["service"]["id"], std::stoll(id));
  EXPECT_EQ(update["service"]["name"], "db2");
  // Without a depends block the list is sent as an empty array. A missing or null deps would fail
  // this check, since the JSON library's index gives null for an absent key.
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
  // Used as the plan for create and update, and as the stored state for read and delete.
  std::string config_json;
  // Both the ID before the call and the one expected after it, since a failed operation must leave
  // it alone. Empty means that none is set.
  std::string id;
  // The whole summary without the brackets that Summaries adds, so a partial match is not enough.
  std::string want;
  bool requests;  // whether a request reaches the service
};

class FailureTest : public LifecycleTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, OneDiagnosticAndTheIdStays) {
  const FailureCase& c = GetParam();
  std::string op = c.operation;
  // Read and delete start from stored state, create and update from a plan, so the same JSON has
  // to be placed differently.
  ResourceData d = op == "read" || op == "delete"
                       ? NewResourceData(Schema(), Value(), ObjectFromJson(Schema(), c.config_json))
                       : Planned(c.config_json);
  if (!c.id.empty()) d.SetId(c.id);
  // The last branch takes every word other than the three named ones, so a mistyped operation in a
  // case would run a delete.
  const CrudFunc& run = op == "create"   ? resource_.create
                        : op == "read"   ? resource_.read
                        : op == "update" ? resource_.update
                                         : resource_.del;
  Diagnostics diags = run(Context(), d, std::any(Config()));
  EXPECT_EQ(Summaries(diags), "[" + c.want + "]");
  EXPECT_EQ(d.Id(), c.id);
  // Separates errors found by the provider, such as a bad ID or a missing block, from those
  // answered by the service: the former must not cost a request.
  EXPECT_EQ(server_->Requests().empty(), !c.requests);
}

// The lambda turns each case's name into part of the test's name, so googletest requires it to be
// unique and made of letters, digits and underscores.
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
  // kBefore cancels the context ahead of the call; kOnTheWire cancels it once the server has seen
  // the request.
  enum class Stop { kBefore, kOnTheWire };
  struct Case {
    const char* name;
    // A pointer to member lets the table name an operation without a resource at hand, and lets
    // the loop below recognise the create by comparison.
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
  // The 0.200s is the stop_grace of 200 milliseconds set below; the two have to change together.
  const std::string kLost =
      "the run was stopped and no answer came within 0.200s; the request had been sent, so its "
      "outcome is unknown: the service may have carried it out";
  // A stopped create does not look for what it may have made.
  const std::string kLookForRule =
      ". The run was stopped, so the provider did not look: check account acct-r for a rule "
      "named \"db\" before applying again, and if it is there, adopt it with terraform import "
      "ADDRESS NUMBER, ADDRESS being the address Terraform shows with this error and NUMBER the "
      "rule's number.";
  const std::string kNothingChanged =
      "The run was stopped before this change was sent, so nothing was changed in the service. ";
  // The read ends with a plain cancellation, while a sent write has three possible ends: answered
  // without error, lost with an unknown outcome, or never sent. Only the lost create adds advice
  // on looking for the rule, because a delete already knows its number.
  const Case cases[] = {
      {"read on the wire", &framework::Resource::read, Stop::kOnTheWire, false, "3",
       "[Get \"URL/accounts/acct-r/slumberwatch/rules/3?accountIdentifier=acct-r\": context "
       "canceled]"},
      {"create on the wire, answered", &framework::Resource::create, Stop::kOnTheWire, true, "17",
       ""},
      {"delete on the wire, answered", &framework::Resource::del, Stop::kOnTheWire, true, "3", ""},
      {"create on the wire, never answered", &framework::Resource::create, Stop::kOnTheWire, false,
       "", "[" + kCreate + kLost + kLookForRule + "]"},
      {"delete on the wire, never answered", &framework::Resource::del, Stop::kOnTheWire, false,
       "3", "[" + kDelete + kLost + "]"},
      {"create stopped before it went", &framework::Resource::create, Stop::kBefore, false, "",
       "[" + kNothingChanged + kCreate + "context canceled]"},
      {"delete stopped before it went", &framework::Resource::del, Stop::kBefore, false, "3",
       "[" + kNothingChanged + kDelete + "context canceled]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case makes the request count at the end this case's own.
    testsupport::SilentHttpServer silent;
    ASSERT_FALSE(silent.BaseURL().empty());
    client::HttpTransportOptions options;
    // Short enough to keep the unanswered cases quick, yet the late answer below has to arrive
    // within it.
    options.stop_grace = std::chrono::milliseconds(200);
    client::HttpTransport transport(options);
    ProviderConfig config = Config();
    config.api_url = std::make_shared<const client::URL>(*client::URL::Parse(silent.BaseURL()));
    // The configuration holds a plain pointer, so the transport has to live until the operation
    // has finished.
    config.transport = &transport;
    const bool create = c.operation == &framework::Resource::create;
    ResourceData d =
        create ? Planned(kDatabaseRule)
               : NewResourceData(Schema(), Value(), ObjectFromJson(Schema(), kDatabaseRule));
    if (!create) d.SetId("3");
    Context ctx;
    if (c.when == Stop::kBefore) ctx.Cancel();
    // The operation blocks until an answer or the end of the grace period, so it runs on its own
    // thread while this one stops and answers it. Should an ASSERT below return early, the
    // future's destructor waits for the operation before the locals it refers to are destroyed.
    auto run = std::async(std::launch::async,
                          [&] { return (resource_.*c.operation)(ctx, d, std::any(config)); });
    if (c.when == Stop::kOnTheWire) {
      // The stop has to wait until the request has arrived. A cancel that overtook it would turn
      // this into the kBefore case and change the expected error.
      ASSERT_TRUE(silent.WaitForRequests(0, std::chrono::seconds(30)));
      ctx.Cancel();
    }
    if (c.answered) {
      // The same answer goes to create and delete. The create takes 17 as its ID, while the delete
      // has to keep its 3.
      const std::string body = R"({"ts":1,"success":true,"response":{"id":17}})";
      silent.AnswerEach("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }
    // From here on d may be read again: until the future is ready, the other thread may be writing
    // to it.
    Diagnostics diags = run.get();
    silent.Close();
    std::string want = c.errors;
    // The address is known only once the server runs, hence the placeholder. The search resumes
    // where the replacement starts, so it ends only because the address does not itself contain
    // "URL".
    for (size_t at = want.find("URL"); at != std::string::npos; at = want.find("URL", at)) {
      want.replace(at, 3, silent.BaseURL());
    }
    EXPECT_EQ(Summaries(diags), want);
    EXPECT_EQ(d.Id(), c.id);
    // A count of one shows that a stopped write is neither sent again nor followed by a lookup.
    EXPECT_EQ(silent.requests(), c.when == Stop::kBefore ? 0 : 1);
  }
}

// A create whose answer never came may have made the rule. The error says
// what the service holds under the rule's name (one lookup, never a second
// create) and how to adopt it, and the ID stays empty: nothing is adopted
// on a guess.
class UnknownOutcomeTest : public LifecycleTest {
 protected:
  void SetUp() override {
    LifecycleTest::SetUp();
    server_->ClearFaults();
  }
  void TearDown() override { server_->ClearFaults(); }

  static standin::Fault Strike(standin::Fault::Kind kind, std::string method) {
    standin::Fault fault;
    fault.kind = kind;
    fault.methods = {std::move(method)};
    // The fault strikes once. A lost POST therefore leaves the lookup after it unharmed, and a
    // request sent a second time would get through and show in the count.
    fault.limit = 1;
    return fault;
  }

  // As the provider block configures it by default: a create whose answer
  // was lost is then told from one that may be sent again.
  static ProviderConfig Retrying() {
    ProviderConfig c = Config();
    // With retries allowed, a single POST in the checks shows that the create was held back on
    // purpose and not for want of attempts.
    c.max_retries = 4;
    return c;
  }

  // Counts from the last ClearRequests on, so a test has to clear before the part it wants to
  // measure.
  static int Count(const std::string& method) {
    int n = 0;
    for (const auto& r : server_->Requests()) n += r.method == method ? 1 : 0;
    return n;
  }
};

// The name is put into the JSON as it is, so it must not contain quotes or backslashes.
std::string DatabaseRule(const std::string& name) {
  return R"({"name": ")" + name + R"(", "kind": "database", "cloud_account_id": "ca",
      "database": [{"id": "d-1", "region": "r"}]})";
}

TEST_F(UnknownOutcomeTest, TheErrorSaysWhatTheServiceHoldsUnderTheName) {
  using Kind = standin::Fault::Kind;
  struct Case {
    std::string name;        // of the rule, unique in the shared stand-in
    Kind post_fault;         // kDropAfter makes the rule, kDrop does not
    bool someone_elses;      // a rule of that name, defined otherwise, is there first
    bool lookup_fails;       // the lookup is answered 503
    std::string want_after;  // what follows the client's text; {id}: the rule's number
  };
  const std::string adopt =
      "adopt it with terraform import ADDRESS NUMBER, ADDRESS being the address Terraform shows "
      "with this error and NUMBER the rule's number";
  // Each case leads to another ending: a rule that matches what was sent, no rule, a rule defined
  // differently, and a lookup that fails. In none of them is the rule adopted.
  const Case cases[] = {
      {"made", Kind::kDropAfter, false, false,
       "The service has a rule named \"made\" (number {id}) whose definition matches what was "
       "sent: most likely this create made it. It was not adopted, since a rule of that name may "
       "be someone else's; to adopt it, run terraform import ADDRESS {id}, ADDRESS being the "
       "address Terraform shows with this error."},
      {"not-made", Kind::kDrop, false, false,
       "The service has no rule named \"not-made\" in account acct-r now, so this create most "
       "likely made nothing; should one appear there all the same, " +
           adopt + ", rather than applying again."},
      {"theirs", Kind::kDrop, true, false,
       "The service has a rule named \"theirs\" (number {id}), but its definition differs from "
       "what was sent, so it may be someone else's: check it in account acct-r before applying "
       "again, which would create another rule of that name."},
      {"unlooked", Kind::kDropAfter, false, true,
       "Looking for a rule named \"unlooked\" failed too (Error processing request. [service "
       "temporarily unavailable]): check account acct-r for it before applying again, and if it "
       "is there, " +
           adopt + "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->ClearFaults();
    if (c.someone_elses) {
      std::string error;
      // Same name but another kind and cloud account, so the lookup finds a rule whose definition
      // cannot match the one sent.
      ASSERT_GT(server_->AddRule(kAccount,
                                 R"({"name": ")" + c.name +
                                     R"(", "kind": "instance", "cloud_account_id": "other"})",
                                 &error),
                0)
          << error;
    }
    // Drops the requests of the round before, including its closing GetRuleByName, which would
    // otherwise spoil the counts below.
    server_->ClearRequests();
    server_->AddFault(Strike(c.post_fault, "POST"));
    if (c.lookup_fails) server_->AddFault(Strike(Kind::kStatus, "GET"));

    ResourceData d = Planned(DatabaseRule(c.name));
    // Calls the controller directly because the status code is wanted, and Summaries shows only
    // the text of a diagnostic.
    base::Status status = RuleController(Retrying(), Context()).Save(d);

    EXPECT_EQ(status.code(), base::StatusCode::kOutcomeUnknown) << status.message();
    EXPECT_EQ(d.Id(), "");
    EXPECT_EQ(Count("POST"), 1);
    // The lookup is made once, even when it fails: the fault on GET strikes a single time, so a
    // second attempt would succeed and raise this to 2.
    EXPECT_EQ(Count("GET"), 1);
    // The number the lookup found: the lowest with the name.
    std::string want = c.want_after;
    // Runs after the requests have been counted, so it does not add to them. For "not-made" it
    // finds nothing and the loop is skipped, which is fine as that text has no {id}.
    auto found = client::GetRuleByName(Api(), c.name);
    for (size_t at; found.ok() && (at = want.find("{id}")) != std::string::npos;) {
      want.replace(at, 4, std::to_string(found->ID));
    }
    const std::string& message = status.message();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The client's own words between this and the ending are left unchecked.
    EXPECT_EQ(
        message.rfind("Post \"" + server_->BaseURL() + "/accounts/acct-r/slumberwatch/rules", 0),
        0u)
        << message;
    // An ASSERT, because the subtraction below is unsigned and would wrap around for a message
    // shorter than the expected ending.
    ASSERT_GE(message.size(), want.size()) << message;
    EXPECT_EQ(message.substr(message.size() - want.size()), want) << message;
  }
}

// A stopped run, or one out of time, sends nothing more: the error names
// the rule to look for instead.
TEST_F(UnknownOutcomeTest, AStoppedOperationDoesNotLook) {
  Context stopped;
  stopped.Cancel();
  const struct {
    const char* name;
    Context ctx;
    std::string why;
  } cases[] = {
      {"stopped", stopped, "The run was stopped"},
      {"out of time", Context::WithTimeout(std::chrono::seconds(0)),
       "The operation ran out of time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->ClearRequests();
    client::Rule sent;
    sent.Name = "looked-for";
    // Hands over a made-up status instead of provoking a lost create, which leaves the lookup as
    // the only request that could be sent. Just the name is set in the rule, being all that this
    // message needs.
    base::Status status =
        RuleController(Config(), c.ctx)
            .PointAtPossibleRule(
                base::Status::Error(base::StatusCode::kOutcomeUnknown, "lost (no answer)"), sent);
    EXPECT_EQ(status.code(), base::StatusCode::kOutcomeUnknown);
    // The first error stays in front and the advice is appended to it, so the cause is not lost.
    EXPECT_EQ(status.message(),
              "lost (no answer). " + c.why +
                  ", so the provider did not look: check account acct-r for a rule named "
                  "\"looked-for\" before applying again, and if it is there, adopt it with "
                  "terraform import ADDRESS NUMBER, ADDRESS being the address Terraform shows "
                  "with this error and NUMBER the rule's number.");
    EXPECT_TRUE(server_->Requests().empty());
  }
}

}  // namespace
}  // namespace tf
