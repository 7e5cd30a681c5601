// The four operations of qz_compute_group against an in-process stand-in:
// what they send, what they keep, and how they fail.
#include "pkg/tf/compute_group/compute_group_resource.h"

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/sdk/testing/resource_data.h"
#include "framework/values/json_codec.h"
#include "pkg/client/http_transport.h"
#include "pkg/tf/testing/in_process_provider.h"
#include "standin/standin_server.h"
#include "testsupport/silent_http_server.h"

namespace tf {
namespace {

using framework::Diagnostics;
using framework::ResourceData;
using json = nlohmann::json;

// Must name a type the provider has registered, since the import fixture also looks it up with
// at(), which throws for an unknown key.
constexpr char kType[] = "qz_compute_group";
constexpr char kKey[] = "group-key";

// Nested blocks are written as one-element lists, the shape the framework's JSON uses for them.
// The distinct numbers (org_id 42, account_identifier 9) let assertions tell which value travelled
// where. Tags and scripts are left out, so tests that need them add their own.
json BaseConfig() {
  return json::parse(R"({
    "name": "workers", "cloud_provider": "aws", "instance_types": ["m5.large"],
    "vpc": "vpc-1", "platform": "linux",
    "capacity": [{"min": 1, "max": 5, "desired": 2, "ondemand": 1, "spot": 1}],
    "aws": [{"ami": "ami-1", "subnets": {"us-east-1a": "subnet-a"}, "security_groups": ["sg-1"]}],
    "stateful": false, "enable_public_ip": true, "cloud_account_id": 3,
    "account_identifier": 9, "org_id": 42, "region": "us-east-1"
  })");
}

// Gives "" when there is no error, so a table of cases can state success and failure in one string
// and compare it directly.
std::string Summary(const Diagnostics& diags) {
  if (!diags.HasError()) return "";
  return diags.items().front().summary;
}

// One stand-in for the whole suite, cleared before each test.
class ComputeGroupOperationsTest : public ::testing::Test {
 protected:
  // GoogleTest runs this once per fixture class, so the derived import fixture gets a server of
  // its own after the first one has been torn down.
  static void SetUpTestSuite() {
    standin::Options options;
    options.api_key = kKey;
    std::string error;
    // The fixture owns the server through a raw static pointer: release() takes it out of the
    // smart pointer, and TearDownTestSuite has to delete it.
    server_ = standin::Server::Start(options, &error).release();
    ASSERT_NE(server_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    // A fatal assertion in SetUpTestSuite only leaves that function, so each test checks again
    // before it uses the pointer.
    ASSERT_NE(server_, nullptr);
    server_->ClearScriptedResponses();
    server_->ClearRequests();
    // A fresh provider for each test. The account is set to a real value on purpose: the queries
    // asserted below still carry an empty accountIdentifier, which shows that this setting is not
    // passed on.
    provider_ = std::make_unique<testing::InProcessProvider>(testing::ProviderSettings{
        .api_url = server_->BaseURL(), .token = kKey, .account = "acct-1", .transport = nullptr});
    ASSERT_FALSE(provider_->configure_diagnostics().HasError());
  }

  // Creates the group of `config` and returns its state.
  json Created(const json& config) {
    // NewResource takes the configuration and then the prior state; an empty state makes this a
    // create. Reads and deletes pass the reverse: no configuration and a state.
    ResourceData d = provider_->NewResource(kType, config.dump(), "");
    Diagnostics diags = provider_->Create(kType, d);
    // Non-fatal checks, because GoogleTest's ASSERT macros need a function returning void and this
    // one returns the state.
    EXPECT_FALSE(diags.HasError()) << Summary(diags);
    EXPECT_FALSE(d.Id().empty());
    // The state is the configuration plus the new ID, not what the resource data holds, so
    // attributes missing from `config` are missing here too.
    json state = config;
    state["id"] = d.Id();
    return state;
  }

  // Returns a copy, so a list taken before ClearRequests or before a further operation keeps its
  // contents.
  std::vector<standin::Server::RecordedRequest> Requests() { return server_->Requests(); }

  static standin::Server* server_;
  std::unique_ptr<testing::InProcessProvider> provider_;
};

standin::Server* ComputeGroupOperationsTest::server_ = nullptr;

TEST_F(ComputeGroupOperationsTest, CreateSendsTheGroupWithAnEmptyAccountAndSetsTheId) {
  ResourceData d = provider_->NewResource(kType, BaseConfig().dump(), "");
  Diagnostics diags = provider_->Create(kType, d);
  ASSERT_FALSE(diags.HasError()) << Summary(diags);
  // rfind with start position 0 can match only at the beginning, so it yields 0 for a "cg-" prefix
  // and npos otherwise.
  EXPECT_EQ(d.Id().rfind("cg-", 0), 0u) << d.Id();
  EXPECT_FALSE(server_->ComputeGroupJSON("42", d.Id()).empty());

  auto requests = Requests();
  // Exactly one request: the create does not read the group back afterwards.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/orgs/42/spotgroups");
  // The provider block's account identifier is not passed on.
  EXPECT_EQ(requests[0].query, "accountIdentifier=");
  json body = json::parse(requests[0].body);
  // The empty id marks the save as a create; the update test expects the same body with the id
  // filled in.
  EXPECT_EQ(body["spot_group"]["id"], "");
  EXPECT_EQ(body["spot_group"]["org_id"], "42");
  EXPECT_EQ(body["spot_group"]["cg_type"], "cluster");
  // Only the ID comes from the answer: the state holds the planned values
  // although the service added tags of its own.
  EXPECT_EQ(d.StringMap("tags"), (std::map<std::string, std::string>{}));
}

TEST_F(ComputeGroupOperationsTest, UpdateSendsTheSameSaveCarryingTheId) {
  json state = Created(BaseConfig());
  auto created = Requests();
  ASSERT_EQ(created.size(), 1u);
  // The expected update body starts from what the create really sent, so the test pins only the
  // difference between the two and not the whole record.
  json expected = json::parse(created[0].body);
  expected["spot_group"]["id"] = state["id"];
  server_->ClearRequests();

  // cloud_provider and account_identifier never travel: changing only them
  // sends what the create sent, now carrying the id.
  json config = BaseConfig();
  config["cloud_provider"] = "changed, not sent";
  config["account_identifier"] = 10;
  // Both a configuration and a prior state make this an update: the new values come from `config`,
  // the ID from `state`.
  ResourceData same = provider_->NewResource(kType, config.dump(), state.dump());
  ASSERT_FALSE(provider_->Update(kType, same).HasError());
  // `config` still carries the two unsent changes, and this update also starts from the created
  // state and not from the first update's result, so only the name may differ in its body.
  config["name"] = "renamed";
  ResourceData renamed = provider_->NewResource(kType, config.dump(), state.dump());
  ASSERT_FALSE(provider_->Update(kType, renamed).HasError());
  EXPECT_EQ(renamed.Id(), state["id"]);

  auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method + " " + request.path + "?" + request.query,
              "POST /orgs/42/spotgroups?accountIdentifier=");
  }
  EXPECT_EQ(json::parse(requests[0].body), expected);
  expected["spot_group"]["name"] = "renamed";
  EXPECT_EQ(json::parse(requests[1].body), expected);
}

TEST_F(ComputeGroupOperationsTest, ReadWritesTheServicesValuesAndKeepsAMissingGroup) {
  json state = Created(BaseConfig());
  json stored = json::parse(server_->ComputeGroupJSON("42", state["id"].get<std::string>()));
  stored["name"] = "renamed outside";
  stored["machine_config"]["capacity"]["max"] = 9;
  ASSERT_TRUE(server_->Seed(json{{"compute_groups", {stored}}}.dump(), nullptr));
  // A seed with a known id replaces that group, as a change outside Terraform.
  ResourceData d = provider_->NewResource(kType, "", state.dump());
  ASSERT_FALSE(provider_->Read(kType, d).HasError());
  EXPECT_EQ(d.String("name"), "renamed outside");
  // Covers a nested block, so a read has to write more than the top-level attributes.
  EXPECT_EQ(d.Single("capacity")->Int("max"), 9);
  EXPECT_EQ(d.Single("aws")->Strings("security_groups"), (std::vector<std::string>{"sg-1"}));
  EXPECT_EQ(Requests().back().query, "accountIdentifier=");

  json missing = state;
  missing["id"] = "cg-404";
  ResourceData gone = provider_->NewResource(kType, "", missing.dump());
  Diagnostics diags = provider_->Read(kType, gone);
  EXPECT_EQ(Summary(diags), "Error processing request. [Invalid ComputeGroup id: cg-404]");
  EXPECT_EQ(gone.Id(), "cg-404");
}

TEST_F(ComputeGroupOperationsTest, ReadOfAGroupWithoutMachineConfigFails) {
  // The seeded record holds nothing but its id and organisation. The group exists, so the lookup
  // succeeds and the failure comes from the missing machine_config.
  ASSERT_TRUE(server_->Seed(R"({"compute_groups": [{"id": "cg-bare", "org_id": "42"}]})", nullptr));
  json state = BaseConfig();
  state["id"] = "cg-bare";
  ResourceData d = provider_->NewResource(kType, "", state.dump());
  EXPECT_EQ(Summary(provider_->Read(kType, d)),
            "machine_config is nil. This is an issue with brisklark API");
}

TEST_F(ComputeGroupOperationsTest, DeleteLooksTheGroupUpAndUsesWhatTheServiceReturned) {
  json state = BaseConfig();
  state["id"] = "cg-1";
  // Scripted answers are used in order, the first for the lookup and the second for the delete.
  // The lookup answers with organisation 7 and id cg-77 where the state has 42 and cg-1, so the
  // second request's path shows which pair the delete used.
  server_->ScriptResponse(
      200, R"({"ts":1,"success":true,"errors":[],"response":{"id":"cg-77","org_id":"7"}})");
  // A null response together with success is enough for a delete to count as done.
  server_->ScriptResponse(200, R"({"ts":1,"success":true,"errors":[],"response":null})");
  ResourceData d = provider_->NewResource(kType, "", state.dump());
  Diagnostics diags = provider_->Delete(kType, d);
  ASSERT_FALSE(diags.HasError()) << Summary(diags);
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method + " " + requests[0].path, "GET /orgs/42/spotgroups/cg-1");
  EXPECT_EQ(requests[1].method + " " + requests[1].path, "DELETE /orgs/7/spotgroups/cg-77");
  EXPECT_EQ(requests[1].query, "accountIdentifier=&cloud_resources=true");
}

// A failed answer of the service carrying `errors`.
std::string Failure(const std::vector<std::string>& errors) {
  // The envelope has the same members as the service's successful answers. The HTTP status is
  // passed separately, so a case can pair any status with any error text.
  return json{{"ts", 1}, {"success", false}, {"errors", errors}, {"response", nullptr}}.dump();
}

// The group is gone when the service's own words say so, whatever the HTTP
// status; a status alone, a 404 included, is no proof: a proxy or a wrong
// path answers 404 for a group that still runs.
TEST_F(ComputeGroupOperationsTest, DeleteOutcomes) {
  struct Case {
    const char* name;
    // A function and not a value, so that a case which has to create its group does so inside the
    // loop, under its own trace and before the requests are cleared.
    std::function<json()> state;        // made after the stand-in is ready
    int script_status;                  // HTTP status of the scripted lookup answer
    std::string script;                 // answer to the lookup; empty: the stand-in's own
    std::string error;                  // "": the delete succeeds and the resource goes
    std::vector<std::string> requests;  // ID stands for the state's id
  };
  auto with_id = [](std::string id) {
    // The inner lambda copies `id`, since it runs long after with_id has returned.
    return [id] {
      json s = BaseConfig();
      s["id"] = id;
      return s;
    };
  };
  // Used where the lookup already settles the outcome: the group is gone, or the error keeps the
  // resource. Neither may be followed by a DELETE.
  const std::vector<std::string> lookup_only = {"GET /orgs/42/spotgroups/ID"};
  const Case cases[] = {
      {"existing group",
       [&] { return Created(BaseConfig()); },
       0,
       "",
       "",
       {"GET /orgs/42/spotgroups/ID", "DELETE /orgs/42/spotgroups/ID"}},
      {"the stand-in's answer for a group it does not know", with_id("cg-gone"), 0, "", "",
       lookup_only},
      {"the phrase with status 200", with_id("cg-1"), 200,
       Failure({"Invalid ComputeGroup id: cg-1"}), "", lookup_only},
      {"the phrase with status 500 and no colon", with_id("cg-1"), 500,
       Failure({"Invalid ComputeGroup id cg-1"}), "", lookup_only},
      {"the phrase next to another error", with_id("cg-1"), 400,
       Failure({"Invalid ComputeGroup id: cg-1", "x"}), "", lookup_only},
      {"the phrase with status 503", with_id("cg-1"), 503,
       Failure({"Invalid ComputeGroup id: cg-1"}), "", lookup_only},
      {"a 404 without the phrase keeps the resource", with_id("cg-1"), 404, Failure({"no route"}),
       "Error processing request. [no route]", lookup_only},
      {"other lookup errors keep the resource", with_id("cg-1"), 200,
       Failure({"database unavailable"}), "Error processing request. [database unavailable]",
       lookup_only},
      {"the phrase in other case is not the service's", with_id("cg-1"), 400,
       Failure({"invalid computegroup id: cg-1"}),
       "Error processing request. [invalid computegroup id: cg-1]", lookup_only},
      {"azure only fails before any request",
       [] {
         // With aws replaced by azure, the delete fails while it works out the provider settings,
         // so not even the lookup is sent and the expected request list is empty.
         json s = BaseConfig();
         s.erase("aws");
         s["azure"] = json::parse(R"([{"target_group_id": "t"}])");
         s["id"] = "cg-1";
         return s;
       },
       0,
       "",
       "Azure provider is not implemented",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order matters: making the state may send a POST, which the clearing below removes from
    // the record, and only then is an answer scripted, so that the lookup and not the create
    // receives it.
    json state = c.state();
    server_->ClearRequests();
    if (!c.script.empty()) server_->ScriptResponse(c.script_status, c.script);
    ResourceData d = provider_->NewResource(kType, "", state.dump());
    EXPECT_EQ(Summary(provider_->Delete(kType, d)), c.error);
    // A failed delete leaves the resource, ID and all, where it was.
    if (!c.error.empty()) {
      EXPECT_EQ(d.Id(), state["id"]);
    }
    std::vector<std::string> seen, expected;
    for (const auto& r : Requests()) seen.push_back(r.method + " " + r.path);
    for (std::string request : c.requests) {
      // The loop variable is a copy, so the table stays unchanged. For id cg-1, "GET
      // /orgs/42/spotgroups/ID" becomes "GET /orgs/42/spotgroups/cg-1". Each listed request has to
      // contain "ID", because replace throws when find returns npos.
      expected.push_back(request.replace(request.find("ID"), 2, state["id"].get<std::string>()));
    }
    EXPECT_EQ(seen, expected);
    // An answer left unused would otherwise be served to the next case's lookup.
    server_->ClearScriptedResponses();
  }
}

TEST_F(ComputeGroupOperationsTest, EveryOperationNeedsTheConfiguredValue) {
  // The functions are taken from the resource definition and called directly, so the test can hand
  // them a configured value that a configured provider would not pass.
  const framework::Resource resource = ComputeGroupResource();
  json state = BaseConfig();
  state["id"] = "cg-1";
  const std::pair<const char*, const framework::CrudFunc*> operations[] = {
      {"create", &resource.create},
      {"read", &resource.read},
      {"update", &resource.update},
      {"delete", &resource.del}};
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    // Configuration and state are both given so the same data suits all four operations; each has
    // to stop before it looks at either.
    ResourceData d = provider_->NewResource(kType, BaseConfig().dump(), state.dump());
    // An empty std::any holds no ProviderConfig, which is the state before the provider has been
    // configured.
    Diagnostics diags = (*operation)(framework::Context(), d, std::any());
    EXPECT_EQ(Summary(diags), "config is not set");
  }
  // The check for the configured value comes before any request.
  EXPECT_TRUE(Requests().empty());
}

// Terraform's Stop while a create is on the wire: the create runs on to its
// answer and the group is recorded; a service that never answers ends it
// after the grace period, as outcome unknown, with nothing recorded.
TEST(ComputeGroupCancellationTest, StopLetsACreateOnTheWireFinish) {
  struct Case {
    const char* name;
    bool answers;
  };
  const Case cases[] = {{"answered after the stop", true},
                        {"no answer within the grace period", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This test needs a server that accepts a request and holds back the answer, so it uses its
    // own server and provider and not the shared fixture.
    testsupport::SilentHttpServer silent;
    const std::string url = silent.BaseURL();
    ASSERT_FALSE(url.empty());
    client::HttpTransportOptions options;
    // An hour is far longer than the test runs, so the answer comes within the grace period; 200
    // ms runs out quickly and appears as "0.200s" in the expected message.
    options.stop_grace = c.answers ? std::chrono::milliseconds(std::chrono::hours(1))
                                   : std::chrono::milliseconds(200);
    // Declared before the provider, which only borrows it by pointer, so it is destroyed after the
    // provider.
    client::HttpTransport transport(options);
    testing::InProcessProvider provider(
        {.api_url = url, .token = kKey, .account = "acct-1", .transport = &transport});
    ASSERT_FALSE(provider.configure_diagnostics().HasError());
    // The pointer form of any_cast returns null on a type mismatch where the other form would
    // throw, so the assertion below can report it.
    const ProviderConfig* configured = std::any_cast<ProviderConfig>(&provider.configured());
    ASSERT_NE(configured, nullptr);
    ResourceData d = provider.NewResource(kType, BaseConfig().dump(), "");
    framework::Context ctx;
    // The create blocks until an answer or the end of the grace period, so it runs on its own
    // thread while this one cancels the context and answers.
    auto create =
        std::async(std::launch::async, [&] { return CreateComputeGroup(ctx, d, *configured); });
    // Stopped once the request is on the wire.
    ASSERT_TRUE(silent.WaitForRequests(0, std::chrono::seconds(30)));
    ctx.Cancel();
    if (c.answers) {
      const std::string body = R"({"ts":1,"success":true,"response":{"id":"cg-9","org_id":"42"}})";
      // Content-Length is computed from the body, so the client can tell where the answer ends.
      silent.AnswerEach("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }
    // Waits for the create to finish, after which `d` can be read here without a race. The server
    // is closed only afterwards, since closing it earlier would end the connection before the
    // grace period could.
    base::Status status = create.get();
    silent.Close();
    if (c.answers) {
      EXPECT_TRUE(status.ok()) << status.message();
      EXPECT_EQ(d.Id(), "cg-9");
    } else {
      // A code of its own, distinct from a plain failure: the request had gone out, so the group
      // may exist although no ID was recorded.
      EXPECT_EQ(status.code(), base::StatusCode::kOutcomeUnknown);
      EXPECT_EQ(status.message(), "Post \"" + url +
                                      "/orgs/42/spotgroups?accountIdentifier=\": the run was "
                                      "stopped and no answer came within 0.200s; the request had "
                                      "been sent, so its outcome is unknown: the service may have "
                                      "carried it out. Compute groups cannot be looked up by "
                                      "name, so the provider did not look: check organisation 42 "
                                      "for a group named \"workers\" before applying again, and "
                                      "if it is there, adopt it with terraform import ADDRESS "
                                      "42/ID, ADDRESS being the address Terraform shows with this "
                                      "error and ID the group's id.");
      EXPECT_EQ(d.Id(), "");
    }
    // Holds for both cases: neither the stop nor the missing answer makes the provider send the
    // create a second time.
    EXPECT_EQ(silent.requests(), 1);
  }
}

// A create whose answer never came may have made the group; without a
// lookup by name, the error says which organisation to check and how to
// adopt what is there. The ID stays empty and nothing is sent again.
TEST_F(ComputeGroupOperationsTest, ACreateWithoutAnAnswerNamesTheOrganisationToCheck) {
  ResourceData d = provider_->NewResource(kType, BaseConfig().dump(), "");
  const ProviderConfig* configured = std::any_cast<ProviderConfig>(&provider_->configured());
  ASSERT_NE(configured, nullptr);
  standin::Fault lost;
  lost.kind = standin::Fault::Kind::kDropAfter;
  lost.methods = {"POST"};
  // The fault applies to one POST only, so a repeated create would get through and show up in the
  // request count below.
  lost.limit = 1;
  server_->AddFault(lost);
  // As the provider block configures it by default: a create whose answer
  // was lost is then told from one that may be sent again.
  ProviderConfig retrying = *configured;
  // Retries are allowed here, so the single recorded POST shows that a create with a lost answer
  // is held back by choice and not for lack of attempts. The change is made on a copy, as the
  // provider's own configuration is const.
  retrying.max_retries = 4;
  base::Status status = CreateComputeGroup(framework::Context(), d, retrying);
  // Removed before the assertions, because a fatal one would leave the test early and the server
  // is shared with the tests that follow.
  server_->ClearFaults();

  EXPECT_EQ(status.code(), base::StatusCode::kOutcomeUnknown) << status.message();
  const std::string want =
      "Compute groups cannot be looked up by name, so the provider did not look: check "
      "organisation 42 for a group named \"workers\" before applying again, and if it is there, "
      "adopt it with terraform import ADDRESS 42/ID, ADDRESS being the address Terraform shows "
      "with this error and ID the group's id.";
  const std::string& message = status.message();
  // Only the start and the end of the message are compared; the text between them describes how
  // the connection failed and is left open.
  EXPECT_EQ(message.rfind("Post \"" + server_->BaseURL() + "/orgs/42/spotgroups", 0), 0u)
      << message;
  // Guards the subtraction below: for a shorter message the unsigned difference would wrap round
  // and substr would throw.
  ASSERT_GE(message.size(), want.size()) << message;
  EXPECT_EQ(message.substr(message.size() - want.size()), want) << message;
  EXPECT_EQ(d.Id(), "");
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
}

// --- Import --------------------------------------------------------------------

class ComputeGroupImportTest : public ComputeGroupOperationsTest {
 protected:
  // Runs the type's import as the server does, on data holding only `given`.
  Diagnostics Import(const std::string& given, ResourceData& d) {
    // The ID is all an import starts from, so it is set by hand on otherwise empty data, and the
    // import replaces it with the group's own ID.
    d.SetId(given);
    return provider_->provider().resources.at(kType).import_state(framework::Context(), d,
                                                                  provider_->configured());
  }
};

TEST_F(ComputeGroupImportTest, WritesTheGroupTheServiceHoldsWithoutAccountIdentifier) {
  struct Case {
    const char* name;
    json config;
    json want_scripts;
  };
  json with_scripts = BaseConfig();
  // The empty interrupt_script has to come back as an empty string, since the whole scripts block
  // is compared.
  with_scripts["scripts"] = json::parse(R"([{"userdata": "echo hi", "interrupt_script": ""}])");
  with_scripts["tags"] = json{{"team", "web"}};
  const Case cases[] = {
      // The service returns empty scripts for a group saved without any.
      {"no scripts", BaseConfig(), json::array()},
      {"scripts", with_scripts, with_scripts["scripts"]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json state = Created(c.config);
    server_->ClearRequests();
    // Neither configuration nor state, so every value checked below has to come from the service.
    ResourceData d = provider_->NewResource(kType, "", "");
    Diagnostics diags = Import("42/" + state["id"].get<std::string>(), d);
    ASSERT_FALSE(diags.HasError()) << Summary(diags);
    // An import may only look: a save or delete here would change a group that Terraform does not
    // manage yet.
    for (const auto& request : Requests()) EXPECT_EQ(request.method, "GET") << request.path;

    EXPECT_EQ(d.Id(), state["id"]);
    std::string state_json;
    // The state is encoded by the schema's own type, which gives it the same JSON shape as the
    // configuration and allows a direct comparison by attribute name.
    ASSERT_TRUE(framework::EncodeJson(d.State(), d.schema().ImpliedType(), &state_json).ok());
    json got = json::parse(state_json);
    // What the service holds comes back as the configuration gave it; the
    // tags the service adds itself stay out.
    for (const char* name :
         {"name", "cloud_provider", "instance_types", "vpc", "platform", "capacity", "stateful",
          "enable_public_ip", "cloud_account_id", "org_id", "region"}) {
      // cloud_provider is among these names although saves do not send it, so the import has to
      // restore "aws" by other means than reading back a sent value.
      EXPECT_EQ(got[name], c.config[name]) << name;
    }
    // Without configured tags the expected value is an empty object and not null.
    EXPECT_EQ(got["tags"], c.config.value("tags", json::object()));
    EXPECT_EQ(got["aws"][0]["ami"], "ami-1");
    EXPECT_EQ(got["aws"][0]["security_groups"], json::array({"sg-1"}));
    EXPECT_EQ(got["scripts"], c.want_scripts);
    // Never sent, so never known.
    EXPECT_TRUE(got["account_identifier"].is_null());
  }
}

TEST_F(ComputeGroupImportTest, BadIdsFailWithTheIdAndSendNothingButReads) {
  // Both halves are required: the first four cases lack the slash, a numeric organisation, the
  // group id and the organisation in turn.
  const std::string expected = "expected <org_id>/<group id>, such as 42/cg-abc";
  struct Case {
    std::string given;
    std::string summary;
    std::vector<std::string> requests;  // an id that does not parse sends nothing
  };
  // Only the last id parses. "42/cg-404" splits into organisation 42 and group cg-404, so one GET
  // is sent, and the unknown group becomes an import error that names both parts.
  const Case cases[] = {
      {"cg-1", "invalid compute group id \"cg-1\": " + expected, {}},
      {"x/cg-1", "invalid compute group id \"x/cg-1\": " + expected, {}},
      {"42/", "invalid compute group id \"42/\": " + expected, {}},
      {"/cg-1", "invalid compute group id \"/cg-1\": " + expected, {}},
      {"42/cg-404",
       "no compute group cg-404 in org 42, so there is nothing to import",
       {"GET /orgs/42/spotgroups/cg-404"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    server_->ClearRequests();
    ResourceData d = provider_->NewResource(kType, "", "");
    // The import has to run before the requests are collected below, as they are a snapshot.
    EXPECT_EQ(Summary(Import(c.given, d)), c.summary);
    std::vector<std::string> seen;
    for (const auto& r : Requests()) seen.push_back(r.method + " " + r.path);
    EXPECT_EQ(seen, c.requests);
  }
}

}  // namespace
}  // namespace tf
