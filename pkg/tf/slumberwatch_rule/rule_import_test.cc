// Importing a rule: the state written from the record and dependencies the
// service holds, with nothing before it, and the ids that fail.
#include <gtest/gtest.h>

#include <any>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/sdk/context.h"
#include "pkg/tf/slumberwatch_rule/rule_controller.h"
#include "pkg/tf/slumberwatch_rule/rule_test_fixture.h"

namespace tf {
namespace {

// Runs the resource's import as the framework does: data holding only the
// user's ID.
base::Status Import(const ProviderConfig& c, const std::string& given, ResourceData& d) {
  d.SetId(given);
  framework::Diagnostics diags = RuleResource().import_state(framework::Context(), d, std::any(c));
  if (!diags.HasError()) return base::Status::Ok();
  return base::Status::Error(diags.items()[0].summary);
}

struct ImportCase {
  const char* name;
  int64_t id;
  std::string seed_json;  // the rule item of a seed, holding "id": ID
  std::string given;      // the ID the user gives
  // Attributes of the imported state, as JSON of the resource; attributes
  // it leaves out are not compared.
  std::string want_json;
};

class ImportTest : public RuleTest, public testing::WithParamInterface<ImportCase> {};

TEST_P(ImportTest, WritesEverythingTheRecordHolds) {
  const ImportCase& c = GetParam();
  std::string error;
  ASSERT_TRUE(server_->Seed(R"({"rules": [)" + c.seed_json + "]}", &error)) << error;
  ResourceData d = NewResourceData(Schema(), Value(), Value());
  server_->ClearRequests();
  base::Status imported = Import(Config(), c.given, d);
  ASSERT_TRUE(imported.ok()) << imported.message();
  EXPECT_EQ(d.Id(), std::to_string(c.id));
  for (const auto& request : server_->Requests()) EXPECT_EQ(request.method, "GET") << request.path;

  Value state = d.State();
  Value want = ObjectFromJson(Schema(), c.want_json);
  const nlohmann::json wanted = nlohmann::json::parse(c.want_json);
  for (const auto& [name, unused] : wanted.items()) {
    const Value* got = state.Find(name);
    ASSERT_NE(got, nullptr) << name;
    EXPECT_EQ(*got, *want.Find(name))
        << name << ": " << got->DebugString() << "\nwant " << want.Find(name)->DebugString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImportTest,
    testing::Values(
        // What a refresh never writes comes from the record; the default
        // port rule and a missing "opts" read as a configuration that
        // leaves them out.
        ImportCase{"EverythingARefreshLeavesAlone", 70001,
                   R"({"account": "acct-r", "org_id": 1, "service": {"id": 70001,
                       "name": "web", "fulfilment": "ondemand", "kind": "instance",
                       "cloud_account_id": "ca", "idle_time_mins": 15,
                       "custom_domains": ["a.example.com", " b.example.com"], "disabled": true,
                       "access_point_id": "ap-2",
                       "health_check": {"protocol": "http", "path": "/h", "port": 81,
                                        "timeout": 5, "status_code_from": 200,
                                        "status_code_to": 0},
                       "routing": {"instance": {"filter_text":
                           "vpc_id = \"\"\n\n[tags]\n  Name = \"web\"\n  env = \"prod\"\n"},
                         "ports": [{"protocol": "http", "target_protocol": "http", "port": 80,
                                    "target_port": 80, "action": ""}],
                         "custom_domain_providers": {"route53": {"hosted_zone_id": "Z1"}}}},
                       "deps": [{"dep_id": 7, "delay_secs": 30}, {"dep_id": 8, "delay_secs": 5}]})",
                   "70001",
                   R"({"name": "web", "kind": "instance", "idle_time_mins": 15,
                       "preserve_private_ip": false, "always_use_private_ip": false,
                       "disabled": true, "custom_domains": "a.example.com, b.example.com",
                       "load_balancer": "lb-2.example.com",
                       "health": [{"protocol": "http", "path": "/h", "port": 81, "timeout": 5,
                                   "status_code_from": 200, "status_code_to": null,
                                   "disabled": null}],
                       "custom_domain_providers": [{"route53": [{"hosted_zone_id": "Z1"}]}],
                       "filter": [{"resource_id": "", "tag": [{"key": "Name", "value": "web"},
                                                             {"key": "env", "value": "prod"}]}],
                       "routing": [], "depends": [{"id": 7, "delay": 30}, {"id": 8, "delay": 5}]})"},
        // An access point the listing no longer has gives no load balancer;
        // an empty filter text of a clusters rule gives no filter block; a
        // real port rule stays; an ID with a sign and leading zeros is
        // stored as the rule's number.
        ImportCase{"ClustersWithVanishedAccessPoint", 70002,
                   R"({"account": "acct-r", "org_id": 1, "service": {"id": 70002,
                       "name": "asg", "kind": "clusters", "idle_time_mins": 20,
                       "access_point_id": "ap-gone", "custom_domains": null,
                       "opts": {"preserve_private_ip": true, "always_use_private_ip": false},
                       "routing": {"instance": {"filter_text": "",
                         "scale_group": {"id": "g", "name": "n", "desired": 2, "min": 1,
                           "max": 3, "region": "r", "target_groups": [{"id": "t", "port": 80,
                           "protocol": "HTTP"}]}},
                         "ports": [{"protocol": "tcp", "target_protocol": "tcp", "port": 22,
                                    "target_port": 22, "action": "forward"}]}}})",
                   "+070002",
                   R"({"kind": "clusters", "idle_time_mins": 20, "preserve_private_ip": true,
                       "load_balancer": null, "custom_domains": "", "disabled": false,
                       "filter": null, "health": null, "custom_domain_providers": null,
                       "depends": [],
                       "routing": [{"source_protocol": "tcp", "target_protocol": "tcp",
                                    "source_port": 22, "target_port": 22, "action": "forward"}],
                       "scaling_group": [{"id": "g", "name": "n", "region": "r",
                         "capacity": [{"desired": 2, "min": 1, "max": 3}],
                         "target_group": [{"id": "t", "port": 80, "protocol": "HTTP"}]}]})"}),
    [](const testing::TestParamInfo<ImportCase>& info) { return info.param.name; });

TEST_F(RuleTest, ImportOfABadIdFailsWithTheIdAndSendsNothingButReads) {
  struct Case {
    const char* given;
    std::string message;
    bool parses;  // an id that does not parse sends nothing at all
  };
  const Case cases[] = {
      {"abc", R"(invalid rule id "abc": expected the rule's number, such as 123)", false},
      {"", R"(invalid rule id "": expected the rule's number, such as 123)", false},
      {"4 2", R"(invalid rule id "4 2": expected the rule's number, such as 123)", false},
      {"12.5", R"(invalid rule id "12.5": expected the rule's number, such as 123)", false},
      {"987654", "no rule 987654 in account acct-r, so there is nothing to import", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    server_->ClearRequests();
    ResourceData d = NewResourceData(Schema(), Value(), Value());
    base::Status status = Import(Config(), c.given, d);
    EXPECT_EQ(status.message(), c.message);
    const auto requests = server_->Requests();
    EXPECT_EQ(requests.empty(), !c.parses) << requests.size() << " requests";
    for (const auto& request : requests) EXPECT_EQ(request.method, "GET") << request.path;
    EXPECT_TRUE(d.State().Find("name")->is_null());
  }
  // The code, not the text, tells an unknown rule from a failed request.
  ResourceData d = NewResourceData(Schema(), Value(), Value());
  EXPECT_EQ(RuleController(Config(), framework::Context()).Import(987654, d).code(),
            base::StatusCode::kNotFound);
}

}  // namespace
}  // namespace tf
