// The rule data source in-process: what it reads by number and by name
// against what an import of the same rule writes, its failures, and the
// check that exactly one of `id` and `name` is given.
#include "pkg/tf/slumberwatch_rule/rule_data_source.h"

#include <gtest/gtest.h>

#include <any>
#include <string>
#include <vector>

#include "framework/sdk/context.h"
#include "framework/sdk/testing/resource_data.h"
#include "pkg/tf/slumberwatch_rule/rule_controller.h"
#include "pkg/tf/slumberwatch_rule/rule_test_fixture.h"

namespace tf {
namespace {

using framework::testing::NewDataSourceData;

// A rule with something in every part the import reads: dependencies, a
// health check, an access point, custom domains and their provider, tags.
constexpr char kRuleSeed[] = R"({"rules": [{"account": "acct-r", "org_id": 1, "service": {
    "id": 81001, "name": "lookup-web", "fulfilment": "spot", "kind": "instance",
    "cloud_account_id": "ca", "idle_time_mins": 25, "disabled": true,
    "custom_domains": ["a.example.com"], "access_point_id": "ap-1",
    "opts": {"preserve_private_ip": true, "always_use_private_ip": false},
    "health_check": {"protocol": "http", "path": "/h", "port": 81, "timeout": 5,
                     "status_code_from": 200, "status_code_to": 299},
    "routing": {"instance": {"filter_text": "vpc_id = \"\"\n\n[tags]\n  env = \"prod\"\n"},
      "ports": [{"protocol": "tcp", "target_protocol": "tcp", "port": 22, "target_port": 22,
                 "action": "forward"}],
      "custom_domain_providers": {"route53": {"hosted_zone_id": "Z1"}}}},
    "deps": [{"dep_id": 7, "delay_secs": 30}]}]})";

class RuleDataSourceTest : public RuleTest {
 protected:
  static void SetUpTestSuite() {
    RuleTest::SetUpTestSuite();
    std::string error;
    ASSERT_TRUE(server_->Seed(kRuleSeed, &error)) << error;
  }
  void SetUp() override {
    RuleTest::SetUp();
    server_->ClearScriptedResponses();
  }

  static const Block& LookupSchema() {
    static const Block* schema = new Block(framework::WithIdAttribute(RuleDataSource().schema));
    return *schema;
  }
  // Runs the read; the summary of its one error, or "".
  static std::string Read(ResourceData& d) {
    framework::Diagnostics diags =
        RuleDataSource().read(framework::Context(), d, std::any(Config()));
    return diags.HasError() ? diags.items()[0].summary : "";
  }
  static ResourceData Data(const std::string& config_json) {
    return NewDataSourceData(LookupSchema(), ObjectFromJson(LookupSchema(), config_json));
  }
};

// Every attribute the data source offers holds what an import of the same
// rule writes into the resource's attribute of that name.
TEST_F(RuleDataSourceTest, ReadsWhatAnImportReadsByNumberAndByName) {
  ResourceData imported = NewResourceData(Schema(), Value(), Value());
  ASSERT_TRUE(RuleController(Config(), framework::Context()).Import(81001, imported).ok());
  const Value want = imported.State();

  struct Case {
    const char* name;
    const char* config;
    std::vector<std::string> paths;  // the requests, in order
  };
  const Case cases[] = {
      {"by number",
       R"({"id": 81001})",
       {"/accounts/acct-r/slumberwatch/rules/81001",
        "/accounts/acct-r/slumberwatch/loadbalancers/all"}},
      {"by name",
       R"({"name": "lookup-web"})",
       {"/accounts/acct-r/slumberwatch/rules", "/accounts/acct-r/slumberwatch/rules/81001",
        "/accounts/acct-r/slumberwatch/loadbalancers/all"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->ClearRequests();
    ResourceData d = Data(c.config);
    ASSERT_EQ(Read(d), "");
    const Value got = d.State();
    EXPECT_EQ(*got.Find("id"), Value::Int(81001));
    int compared = 0;
    for (const auto& [name, unused] : LookupSchema().attributes()) {
      if (name == "id") continue;
      Value expected = *want.Find(name);
      // A block the rule lacks is empty, as in the resource's state, not null.
      if (expected.is_null() && LookupSchema().Find(name)->is_block()) expected = Value::List({});
      // The resource's health check has `disabled`, which only its state keeps.
      if (name == "health" && expected.is_sequence()) {
        for (Value& item : expected.mutable_elements()) item.mutable_attributes().erase("disabled");
      }
      EXPECT_EQ(*got.Find(name), expected)
          << name << ": " << got.Find(name)->DebugString() << "\nwant " << expected.DebugString();
      ++compared;
    }
    EXPECT_EQ(compared, 18);
    // What the import reads is there, not left null.
    EXPECT_EQ(*got.Find("depends"),
              Value::List({Value::Object({{"id", Value::Int(7)}, {"delay", Value::Int(30)}})}));
    EXPECT_EQ(*got.Find("load_balancer"), Value::String("lb-1.example.com"));

    std::vector<std::string> paths;
    for (const auto& request : server_->Requests()) {
      EXPECT_EQ(request.method, "GET");
      paths.push_back(request.path);
    }
    EXPECT_EQ(paths, c.paths);
  }
  // The lookup by name sends the name as the service's "name" parameter.
  const auto requests = server_->Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].query, "accountIdentifier=acct-r&name=lookup-web");
}

// A rule of each kind saved from a configuration that leaves the optional
// settings to their defaults: the data source shows the record as the
// service holds it (the default port rule, status codes of 0, the empty
// filter of a clusters rule), where an import stays quiet for a
// configuration that leaves them out.
TEST_F(RuleDataSourceTest, ShowsWhatTheServiceHoldsForARuleOfEachKind) {
  struct Case {
    const char* kind;
    const char* config;    // of the resource that saves the rule
    const char* expected;  // the data source's attributes named here
  };
  // The single port rule a save sends when the configuration has none.
  constexpr char kDefaultPort[] =
      R"([{"source_protocol": "http", "target_protocol": "http", "source_port": 80,)"
      R"( "target_port": 80, "action": ""}])";
  const std::string instance_expected =
      std::string(R"({"kind": "instance", "fulfilment": "ondemand", "idle_time_mins": 15,
          "filter": [{"resource_id": "i-1", "tag": []}], "routing": )") +
      kDefaultPort + R"(,
          "health": [{"protocol": "http", "path": "/up", "port": 8080, "timeout": 5,
                      "status_code_from": 0, "status_code_to": 0}],
          "scaling_group": [], "container": [], "database": []})";
  const std::string clusters_expected =
      std::string(R"({"kind": "clusters", "filter": [{"resource_id": "", "tag": []}],
          "routing": )") +
      kDefaultPort + R"(, "health": [],
          "scaling_group": [{"id": "asg-1", "name": "web", "region": "eu-west-1",
              "capacity": [{"desired": 2, "min": 1, "max": 3}],
              "target_group": [{"id": "tg-1", "port": 80, "protocol": "http"}]}],
          "container": [], "database": []})";
  const Case cases[] = {
      {"instance",
       R"({"name": "dflt-instance", "filter": [{"resource_id": "i-1"}],
           "health": [{"protocol": "http", "path": "/up", "port": 8080, "timeout": 5}]})",
       instance_expected.c_str()},
      {"clusters",
       R"({"name": "dflt-clusters", "kind": "clusters",
           "scaling_group": [{"id": "asg-1", "name": "web", "region": "eu-west-1",
               "capacity": [{"desired": 2, "min": 1, "max": 3}],
               "target_group": [{"id": "tg-1", "port": 80, "protocol": "http"}]}]})",
       clusters_expected.c_str()},
      {"containers",
       R"({"name": "dflt-containers", "kind": "containers",
           "container": [{"cluster": "arn:c", "service": "arn:s", "region": "us-east-1"}]})",
       R"({"kind": "containers", "filter": [], "routing": [], "health": [],
           "container": [{"cluster": "arn:c", "service": "arn:s", "region": "us-east-1",
                          "task_count": 1}],
           "scaling_group": [], "database": []})"},
      {"database",
       R"({"name": "dflt-database", "kind": "database",
           "database": [{"id": "db-1", "region": "us-east-2"}]})",
       R"({"kind": "database", "filter": [], "routing": [], "health": [],
           "database": [{"id": "db-1", "region": "us-east-2"}],
           "scaling_group": [], "container": []})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ResourceData saved = Planned(c.config);
    ASSERT_TRUE(RuleController(Config(), framework::Context()).Save(saved).ok());
    ResourceData d = Data(R"({"id": )" + saved.Id() + "}");
    ASSERT_EQ(Read(d), "");
    const Value got = d.State();
    const Value want = ObjectFromJson(LookupSchema(), c.expected);
    int compared = 0;
    for (const auto& [name, value] : want.attributes()) {
      if (value.is_null()) continue;
      EXPECT_EQ(*got.Find(name), value)
          << name << ": " << got.Find(name)->DebugString() << "\nwant " << value.DebugString();
      ++compared;
    }
    EXPECT_GE(compared, 7);
  }
}

TEST_F(RuleDataSourceTest, FailuresNameWhatWasAsked) {
  struct Case {
    const char* name;
    const char* config;
    int status;  // of a scripted first answer; 0: the stand-in answers
    const char* body;
    std::string want;
  };
  const Case cases[] = {
      {"unknown number", R"({"id": 987654})", 0, "", "no rule 987654 in account acct-r"},
      {"unknown name", R"({"name": "no such rule"})", 0, "",
       R"(no rule named "no such rule" in account acct-r)"},
      // An empty answer where the rule should be means the same.
      {"number answered with nothing", R"({"id": 5})", 200,
       R"({"success": true, "response": null})", "no rule 5 in account acct-r"},
      {"name answered with nothing", R"({"name": "x"})", 200,
       R"({"success": true, "response": null})", R"(no rule named "x" in account acct-r)"},
      // Other failures are the client's, unchanged.
      {"service failure by name", R"({"name": "x"})", 500,
       R"({"success": false, "errors": ["database down"]})",
       "Error processing request. [database down]"},
      {"service failure by number", R"({"id": 81001})", 403,
       R"({"success": false, "errors": ["Forbidden"]})", "Error processing request. [Forbidden]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->ClearScriptedResponses();
    if (c.status != 0) server_->ScriptResponse(c.status, c.body);
    ResourceData d = Data(c.config);
    EXPECT_EQ(Read(d), c.want);
    EXPECT_TRUE(d.State().Find("kind")->is_null());
  }
}

TEST_F(RuleDataSourceTest, ValidationWantsExactlyOneOfIdAndName) {
  const std::string both =
      R"(only one of "id" and "name" may be set: the rule is looked up by its number or by its name)";
  const std::string neither =
      R"(one of "id" and "name" must be set: the rule's number or its name)";
  struct Case {
    const char* name;
    Value::Attributes config;
    std::string want;  // "" for no error
  };
  const Case cases[] = {
      {"id", {{"id", Value::Int(3)}}, ""},
      {"name", {{"name", Value::String("web")}}, ""},
      {"empty name is a name", {{"name", Value::String("")}}, ""},
      {"both", {{"id", Value::Int(3)}, {"name", Value::String("web")}}, both},
      {"both, one not known yet", {{"id", Value::Unknown()}, {"name", Value::String("w")}}, both},
      {"neither", {}, neither},
      {"only an unknown id", {{"id", Value::Unknown()}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value::Attributes all;
    for (const auto& [name, unused] : LookupSchema().attributes()) all.emplace(name, Value());
    for (const auto& [name, value] : c.config) all.insert_or_assign(name, value);
    ResourceData config = NewDataSourceData(LookupSchema(), Value::Object(std::move(all)));
    framework::Diagnostics diags = CheckRuleLookup(config);
    if (c.want.empty()) {
      EXPECT_FALSE(diags.HasError()) << diags.items()[0].summary;
    } else {
      ASSERT_EQ(diags.items().size(), 1u);
      EXPECT_EQ(diags.items()[0].summary, c.want);
    }
  }
}

TEST(RuleDataSourceSchemaTest, OffersTheResourcesAttributesComputedAndLooksUpByIdOrName) {
  const Block lookup = RuleDataSource().schema;
  const Block resource = RuleResource().schema;
  for (const auto& [name, schema] : resource.attributes()) {
    SCOPED_TRACE(name);
    const framework::Schema* offered = lookup.Find(name);
    ASSERT_NE(offered, nullptr);
    EXPECT_TRUE(offered->computed);
    if (name == "name") {
      EXPECT_TRUE(offered->optional);
    } else if (name == "health") {
      EXPECT_EQ(offered->element_block->Find("disabled"), nullptr);
      EXPECT_NE(offered->element_block->Find("status_code_to"), nullptr);
    } else {
      EXPECT_FALSE(offered->optional || offered->required);
      EXPECT_EQ(offered->ImpliedType(), schema.ImpliedType());
    }
  }
  const framework::Schema* id = lookup.Find("id");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->type, framework::ValueType::kInt);
  EXPECT_TRUE(id->optional && id->computed);
  EXPECT_EQ(lookup.attributes().size(), resource.attributes().size() + 1);
}

}  // namespace
}  // namespace tf
