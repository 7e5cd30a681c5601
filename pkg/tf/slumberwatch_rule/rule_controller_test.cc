// The rule mapping both ways: the record built from a resource's planned
// values, and the state written from a record the service holds, against
// an in-process stand-in of the service.
#include "pkg/tf/slumberwatch_rule/rule_controller.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/sdk/context.h"
#include "pkg/client/json_codec.h"
#include "pkg/tf/slumberwatch_rule/rule_test_fixture.h"

namespace tf {
namespace {

// --- The record built from configuration ------------------------------------------------------

TEST_F(RuleTest, BuildsTheWholeInstanceRecord) {
  // The planned values set most of the rule's own attributes, so one build crosses nearly every
  // conversion. Three inputs have a form that does not simply pass through. The domain text
  // "a.example.com, b." is cut at the comma and the second piece keeps its leading space. The load
  // balancer's host name turns into an access point id. The `disabled` inside the health block
  // reaches neither the health check of the record nor the rule's own `disabled`, which stays
  // false.
  ResourceData d = Planned(R"({"name": "web", "kind": "instance", "cloud_account_id": "ca-1",
      "fulfilment": "ondemand", "idle_time_mins": 30, "preserve_private_ip": true,
      "always_use_private_ip": false, "disabled": false, "custom_domains": "a.example.com, b.",
      "load_balancer": "lb-1.example.com",
      "custom_domain_providers": [{"route53": [{"hosted_zone_id": "Z1"}]}],
      "filter": [{"resource_id": "i-1"}],
      "health": [{"protocol": "http", "path": "/", "port": 8080, "timeout": 5,
                  "status_code_from": 200, "disabled": true}]})");
  // BuildRule takes its client as an argument, and because `load_balancer` is set here it uses
  // that client to list the access points. The same call on a configuration without
  // `load_balancer` has nothing to look up.
  auto rule = RuleController(Config(), framework::Context()).BuildRule(d, Api());
  ASSERT_TRUE(rule.ok()) << rule.status().message();
  // The whole JSON text is compared, so a renamed field, a changed order, or null in place of an
  // empty value fails here. Sections that do not apply (`lb`, `container_svc`, `database`) appear
  // as null and are not left out. With no `routing` block the ports hold one http entry from 80 to
  // 80. The id is 0 because nothing is stored yet, the unset `status_code_to` is 0, and the two
  // times are the zero time of year 1.
  EXPECT_EQ(RecordJson(*rule),
            R"({"id":0,"name":"web","fulfilment":"ondemand","kind":"instance",)"
            R"("cloud_account_id":"ca-1","idle_time_mins":30,"host_name":"",)"
            R"("custom_domains":["a.example.com"," b."],"match_all_subdomains":false,)"
            R"("disabled":false,"created_by":"","routing":{"instance":{"filter_text":)"
            R"("id = [\"i-1\"]\nvpc_id = \"\"\n\n[tags]\n","scale_group":null},"lb":null,)"
            R"("ports":[{"protocol":"http","target_protocol":"http","port":80,"target_port":80,)"
            R"("server_name":"","action":"","redirect_url":"","routing_rules":[]}],)"
            R"("custom_domain_providers":{"route53":{"hosted_zone_id":"Z1"}},)"
            R"("container_svc":null,"database":null},"health_check":{"protocol":"http",)"
            R"("path":"/","port":8080,"timeout":5,"status_code_from":200,"status_code_to":0},)"
            R"("opts":{"preserve_private_ip":true,"delete_cloud_resources":false,)"
            R"("always_use_private_ip":false,"access_details":{"backgroundTasks":)"
            R"({"selected":false},"dnsLink":{"selected":true},"ipaddress":{"selected":false},)"
            R"("rdp":{"selected":false},"ssh":{"selected":false}}},"metadata":null,)"
            R"("access_point_id":"ap-1","created_at":"0001-01-01T00:00:00Z",)"
            R"("updated_at":"0001-01-01T00:00:00Z","account_identifier":"acct-r"})");
}

// One configuration that must build, with the check of the record it yields. A new rule of the
// mapping is covered by adding an entry to the list below, not another test body.
struct BuildCase {
  const char* name;
  std::string config_json;
  std::string id;  // the stored ID (update); "" for create
  // Runs only after the build has succeeded. A fatal ASSERT inside it leaves just this function
  // and not the test, so the call has to stay the last step of the test body.
  std::function<void(const client::Rule&)> check;
};

class BuildTest : public RuleTest, public testing::WithParamInterface<BuildCase> {};

TEST_P(BuildTest, Builds) {
  ResourceData d = Planned(GetParam().config_json, GetParam().id);
  auto rule = RuleController(Config(), framework::Context()).BuildRule(d, Api());
  // Must be fatal: the next line dereferences the result, which holds no rule when the build
  // failed.
  ASSERT_TRUE(rule.ok()) << rule.status().message();
  GetParam().check(*rule);
}

std::string FilterTextOf(const client::Rule& rule) {
  return rule.Routing && rule.Routing->Instance ? rule.Routing->Instance->FilterText : "<none>";
}

// The port a rule gets when no `routing` block is configured: http on 80 to http on 80. The three
// empty strings are the server name, the action and the redirect URL, in that order. The last
// member is an empty list that is present, which the JSON of the first test shows as [] and not as
// null.
const client::PortConfig kDefaultPort{"http", "http", 80, 80,
                                      "",     "",     "", std::vector<client::RoutingRule>()};

// The name of each case becomes the end of the test's name, so it must be unique and made of
// letters and digits, as googletest requires. Cases that share a subject sit together: filter text
// and kind first, then one case per remaining kind, then defaults and the single conversions.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildTest,
    testing::Values(
        BuildCase{"TagsWinOverResourceIdLaterDuplicateWins",
                  R"({"name": "n", "kind": "instance", "filter": [{"resource_id": "i-1", "tag": [
                      {"key": "env", "value": "dev"}, {"key": "Name", "value": "web"},
                      {"key": "env", "value": "prod"}]}]})",
                  "",
                  [](const client::Rule& rule) {
                    // Once a tag is given, the id line disappears altogether, so "i-1" is nowhere
                    // in the text. Of the two `env` tags, "dev" is overwritten by the later
                    // "prod". Name stands before env although it was configured after it; the
                    // output order is that of the keys (uppercase N sorts before lowercase e), not
                    // that of the blocks.
                    EXPECT_EQ(FilterTextOf(rule),
                              "vpc_id = \"\"\n\n[tags]\n  Name = \"web\"\n  env = \"prod\"\n");
                  }},
        BuildCase{"SpacedKindIsTrimmedBlankIsInstance",
                  R"({"name": "n", "kind": "  ", "filter": [{"resource_id": "a,b"}]})", "",
                  [](const client::Rule& rule) {
                    // A kind of two spaces is trimmed to nothing, and an empty kind means
                    // "instance".
                    EXPECT_EQ(rule.Kind, "instance");
                    // The id is written as one list element even when it contains a comma: "a,b"
                    // gives ["a,b"] and not ["a", "b"]. Reading goes the other way by joining
                    // elements with commas, as ChangedIdShows below has it, so both lists would
                    // look alike in state.
                    EXPECT_EQ(FilterTextOf(rule), "id = [\"a,b\"]\nvpc_id = \"\"\n\n[tags]\n");
                  }},
        BuildCase{
            "Clusters",
            R"({"name": "n", "kind": " clusters ", "filter": [{"resource_id": "ignored"}],
                      "scaling_group": [{"name": "asg", "region": "r",
                        "capacity": [{"desired": 2, "min": 1, "max": 3}],
                        "target_group": [{"id": "tg", "port": 8080, "protocol": "HTTP"}]}],
                      "routing": [{"source_protocol": "https", "target_protocol": "http",
                                   "source_port": 443, "target_port": 8080, "action": "fwd"}]})",
            "",
            [](const client::Rule& rule) {
              // The kind is sent trimmed, without the spaces of " clusters ". A refresh has to
              // allow for that difference between the record and the configured text.
              EXPECT_EQ(rule.Kind, "clusters");
              ASSERT_TRUE(rule.Routing && rule.Routing->Instance);
              // The configured `filter` block has no effect on a clusters rule. The instance
              // section is there only to carry the scaling group.
              EXPECT_EQ(rule.Routing->Instance->FilterText, "");
              // The members follow the record and not the configuration: id, name, desired, max,
              // min, target groups, region. Maximum comes before minimum, so 2, 3, 1 here stands
              // for desired 2, max 3 and min 1. Swapping the last two would still compile.
              client::ScalingGroup want{
                  "", "asg", 2, 3, 1, std::vector<client::TargetGroup>{{"tg", 8080, "HTTP"}}, "r"};
              EXPECT_EQ(rule.Routing->Instance->ScaleGroup, want);
              client::PortConfig port{"https", "http", 443, 8080,
                                      "",      "fwd",  "",  std::vector<client::RoutingRule>()};
              // The configured port stands alone: the default port is a substitute for missing
              // blocks and is not added to those that exist.
              EXPECT_EQ(rule.Routing->Ports, std::vector<client::PortConfig>{port});
            }},
        BuildCase{"ContainersIgnoreOtherBlocks",
                  R"({"name": "n", "kind": "containers", "routing": [{"source_protocol": "x",
                        "target_protocol": "y", "source_port": 1, "target_port": 2, "action": ""}],
                      "database": [{"id": " ", "region": ""}],
                      "container": [{"cluster": " c ", "service": "s", "region": "r",
                                     "task_count": 1}]})",
                  "",
                  [](const client::Rule& rule) {
                    ASSERT_TRUE(rule.Routing);
                    // The cluster keeps its surrounding spaces. Trimming serves only to decide
                    // whether the value is blank, as BlankCluster below shows; what is sent is the
                    // text as configured.
                    EXPECT_EQ(rule.Routing->CS, (client::ContainerRoutingData{" c ", "s", "r", 1}));
                    // Ports belong to instance and clusters rules. Here they are absent although a
                    // `routing` block is configured, and the blank id in the `database` block
                    // raises no error, because only the block that the kind calls for is checked.
                    EXPECT_FALSE(rule.Routing->Ports.has_value());
                    EXPECT_FALSE(rule.Routing->Instance.has_value());
                    EXPECT_FALSE(rule.Routing->Database.has_value());
                  }},
        BuildCase{"Database",
                  R"({"name": "n", "kind": "database", "database": [{"id": "db", "region": "r"}]})",
                  "",
                  [](const client::Rule& rule) {
                    ASSERT_TRUE(rule.Routing);
                    EXPECT_EQ(rule.Routing->Database, (client::DatabaseRoutingData{"db", "r"}));
                    // Absent, not the default port: a database rule without `routing` blocks must
                    // not gain an http port on 80.
                    EXPECT_FALSE(rule.Routing->Ports.has_value());
                    EXPECT_FALSE(rule.Routing->CS.has_value());
                  }},
        BuildCase{"DefaultsAndUnsetValues",
                  R"({"name": "n", "kind": "instance", "idle_time_mins": 0,
                      "filter": [{"resource_id": "i"}]})",
                  "",
                  [](const client::Rule& rule) {
                    // An idle time of 0 is taken as unset and becomes 15. The refresh cases below
                    // depend on this, since they treat 0 in state and 15 in the record as the same
                    // value.
                    EXPECT_EQ(rule.IdleTimeMins, 15);
                    // Unset domains give a list of no elements. Splitting an empty text without a
                    // special case would give one empty domain instead.
                    EXPECT_EQ(rule.CustomDomains, std::vector<std::string>());
                    EXPECT_EQ(rule.Routing->Ports, std::vector<client::PortConfig>{kDefaultPort});
                    EXPECT_EQ(rule.Routing->CustomDomainProviders,
                              (std::map<std::string, client::JsonMap<client::JsonValue>>()));
                    EXPECT_FALSE(rule.HealthCheck.has_value());
                    // Without `load_balancer` the access point is absent altogether. A load
                    // balancer that is set but matches nothing gives "" instead, as
                    // AccessPointMatchesNothing expects, so the two situations stay
                    // distinguishable in the record.
                    EXPECT_FALSE(rule.AccessPointID.has_value());
                    // 0 marks a rule that is not stored yet; with a stored ID of "42" the record
                    // carries 42, as the last case shows.
                    EXPECT_EQ(rule.ID, 0);
                  }},
        BuildCase{"CustomDomainsKeepEmptyPieces",
                  R"({"name": "n", "kind": "database", "custom_domains": "a,,b,",
                      "database": [{"id": "db", "region": "r"}]})",
                  "",
                  [](const client::Rule& rule) {
                    // Each comma ends a piece and none is dropped: the three commas of "a,,b,"
                    // give four pieces, the second and the last of them empty.
                    EXPECT_EQ(rule.CustomDomains, (std::vector<std::string>{"a", "", "b", ""}));
                  }},
        BuildCase{"AccessPointMatchedWithoutSpacesFirstWins",
                  R"({"name": "n", "kind": "database", "load_balancer": " lb-2.example.com ",
                      "database": [{"id": "db", "region": "r"}]})",
                  "", [](const client::Rule& rule) { EXPECT_EQ(rule.AccessPointID, "ap-2"); }},
        BuildCase{"AccessPointMatchesNothing",
                  R"({"name": "n", "kind": "database", "load_balancer": "LB-1.example.com",
                      "database": [{"id": "db", "region": "r"}]})",
                  "", [](const client::Rule& rule) { EXPECT_EQ(rule.AccessPointID, ""); }},
        BuildCase{"UpdateCarriesTheStoredId",
                  R"({"name": "n", "kind": "database", "database": [{"id": "db", "region": "r"}]})",
                  "42", [](const client::Rule& rule) { EXPECT_EQ(rule.ID, 42); }}),
    [](const testing::TestParamInfo<BuildCase>& info) { return info.param.name; });

// One configuration that must be refused. Two tests share the list: one runs the build, the other
// the validation, which ties both to the same texts.
struct BuildErrorCase {
  const char* name;
  std::string config_json;
  // Used by the build only. Validation sees a configuration and no stored ID, so an error about
  // the ID has an empty `at`.
  std::string id;
  // The complete message, compared for equality; a prefix or suffix added by a caller would fail
  // the case.
  std::string want;
  // Where validation reports it (dotted); "" for an error that the
  // configuration alone does not show.
  std::string at;
};

class BuildErrorTest : public RuleTest, public testing::WithParamInterface<BuildErrorCase> {};

TEST_P(BuildErrorTest, FailsBeforeAnyRequest) {
  ResourceData d = Planned(GetParam().config_json, GetParam().id);
  auto rule = RuleController(Config(), framework::Context()).BuildRule(d, Api());
  ASSERT_FALSE(rule.ok());
  EXPECT_EQ(rule.status().message(), GetParam().want);
  // None of the cases sets `load_balancer`, the attribute that makes a build list the access
  // points, so the server must have seen nothing at all.
  EXPECT_TRUE(server_->Requests().empty());
}

// Validation reports what the build would, with the same text, at the
// attribute it is about, so that `terraform validate` and plan show it.
TEST_P(BuildErrorTest, ValidationReportsTheSameErrorAtItsAttribute) {
  // Planned without the stored ID, unlike in the build test. That is why the case with the ID
  // "4x2" reports nothing here.
  ResourceData config = Planned(GetParam().config_json);
  framework::Diagnostics diags = CheckRuleConfiguration(config);
  if (GetParam().at.empty()) {
    // Reading the first diagnostic in the message is sound although the list is expected to be
    // empty: googletest evaluates what is streamed only when the expectation fails, and then there
    // is an element to read.
    EXPECT_TRUE(diags.empty()) << diags[0].summary;
    return;
  }
  // Exactly one, since the build ends at its first failed check. The assertion is fatal because
  // the lines after it index the list.
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_TRUE(diags.HasError());
  EXPECT_EQ(diags[0].summary, GetParam().want);
  // List elements appear in the path by their index from 0, so a blank cluster in the first
  // container block reads "container.0.cluster".
  EXPECT_EQ(framework::PathToString(diags[0].path), GetParam().at);
}

TEST_F(RuleTest, ValidationWaitsForAKindNotYetKnown) {
  // Read as unset, an unknown kind would be "instance" without a filter.
  Value config = ObjectFromJson(Schema(), R"({"name": "n", "kind": "x"})");
  // Replaces "x", which is a known and unsupported kind. If the check looked at anything but the
  // unknown value, it would report the kind error and this test would fail.
  config.mutable_attributes()["kind"] = Value::Unknown();
  // The values under examination come second and the prior state third; the empty prior state
  // stands for a resource that does not exist yet. The refresh tests below use the same call the
  // other way round, with only a prior state.
  ResourceData d = NewResourceData(Schema(), config, Value());
  EXPECT_TRUE(CheckRuleConfiguration(d).empty());
}

// The load balancer is set on purpose: a build would list the access points for it, while
// validation leaves it unchecked and sends nothing. The capacity holds only a minimum and the
// target group only an id, which is enough; the same two blocks left empty are refused in the
// cases below.
TEST_F(RuleTest, ValidationAcceptsAGoodRuleWithoutAnyRequest) {
  ResourceData d = Planned(R"({"name": "n", "kind": " clusters ", "load_balancer": "lb-1",
      "scaling_group": [{"capacity": [{"min": 1}], "target_group": [{"id": "t"}]}]})");
  EXPECT_TRUE(CheckRuleConfiguration(d).empty());
  EXPECT_TRUE(server_->Requests().empty());
}

constexpr char kKindError[] =
    "invalid rule kind. supported kinds are instance, clusters, containers and database";

// Several configurations break more than one rule, and the expected text fixes which check comes
// first. "Instance" also lacks a filter but is refused for its kind, and a blank cluster is
// reported before the blank service and region beside it. The path names the missing block itself
// ("container") or the blank value inside it ("container.0.cluster"). An empty scaling group and
// one without capacity share a text but differ in path: "scaling_group.0" against
// "scaling_group.0.capacity".
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildErrorTest,
    testing::Values(
        BuildErrorCase{"UnknownKind", R"({"kind": "vm", "filter": [{"resource_id": "i"}]})", "",
                       kKindError, "kind"},
        BuildErrorCase{"KindInOtherCase", R"({"kind": "Instance"})", "", kKindError, "kind"},
        BuildErrorCase{"EmptyTagKey",
                       R"({"kind": "instance", "filter": [{"tag": [{"key": "", "value": "v"}]}]})",
                       "", "Error encoding toml filter text. toml: key names cannot be empty",
                       "filter.0.tag"},
        BuildErrorCase{"InstanceWithoutFilter", R"({"kind": "instance"})", "",
                       "filter text cannot be empty for instance based rules", "filter"},
        BuildErrorCase{"ClustersWithoutScalingGroup", R"({"kind": "clusters"})", "",
                       "filter text cannot be empty for scaling group based rules",
                       "scaling_group"},
        BuildErrorCase{"EmptyScalingGroup", R"({"kind": "clusters", "scaling_group": [{}]})", "",
                       "capacity is mandatory", "scaling_group.0"},
        BuildErrorCase{"WithoutCapacity",
                       R"({"kind": "clusters", "scaling_group": [{"name": "a",
                           "target_group": [{"id": "t"}]}]})",
                       "", "capacity is mandatory", "scaling_group.0.capacity"},
        BuildErrorCase{"EmptyCapacity",
                       R"({"kind": "clusters", "scaling_group": [{"capacity": [{}],
                           "target_group": [{"id": "t"}]}]})",
                       "", "capacity is not valid", "scaling_group.0.capacity.0"},
        BuildErrorCase{"WithoutTargetGroup",
                       R"({"kind": "clusters", "scaling_group": [{"capacity": [{"min": 1}]}]})", "",
                       "target_group is mandatory", "scaling_group.0.target_group"},
        BuildErrorCase{"EmptyTargetGroup",
                       R"({"kind": "clusters", "scaling_group": [{"capacity": [{"min": 1}],
                           "target_group": [{}]}]})",
                       "", "target_group is not valid", "scaling_group.0.target_group.0"},
        BuildErrorCase{"WithoutContainer", R"({"kind": "containers"})", "",
                       "container configuration is required", "container"},
        BuildErrorCase{"BlankCluster",
                       R"({"kind": "containers", "container": [{"cluster": " \t", "service": "",
                           "region": ""}]})",
                       "", "cluster arn is required", "container.0.cluster"},
        BuildErrorCase{"BlankService",
                       R"({"kind": "containers", "container": [{"cluster": "c", "service": " ",
                           "region": ""}]})",
                       "", "arn of service is required", "container.0.service"},
        BuildErrorCase{"BlankContainerRegion",
                       R"({"kind": "containers", "container": [{"cluster": "c", "service": "s",
                           "region": " "}]})",
                       "", "region of container service is required", "container.0.region"},
        BuildErrorCase{"WithoutDatabase", R"({"kind": "database"})", "",
                       "database configuration is required", "database"},
        BuildErrorCase{"BlankDatabaseId",
                       R"({"kind": "database", "database": [{"id": " ", "region": ""}]})", "",
                       "id of database is required", "database.0.id"},
        BuildErrorCase{"BlankDatabaseRegion",
                       R"({"kind": "database", "database": [{"id": "d", "region": ""}]})", "",
                       "region of database is required", "database.0.region"},
        BuildErrorCase{"ProvidersWithoutRoute53",
                       R"({"kind": "database", "database": [{"id": "d", "region": "r"}],
                           "custom_domain_providers": [{}]})",
                       "", "custom_domain_providers needs a route53 block with a hosted_zone_id",
                       "custom_domain_providers.0.route53"},
        BuildErrorCase{"StoredIdNotANumber",
                       R"({"kind": "database", "database": [{"id": "d", "region": "r"}]})", "4x2",
                       "parsing rule id \"4x2\": not a base-10 integer", ""}),
    [](const testing::TestParamInfo<BuildErrorCase>& info) { return info.param.name; });

TEST_F(RuleTest, FailedAccessPointListingIsReturnedUnchanged) {
  // The HTTP status is 200 and the failure is in the body alone, so the client has to judge by
  // `success`. The listing is the one request this build makes, and it receives this answer.
  server_->ScriptResponse(200, R"({"success": false, "errors": ["down"], "response": null})");
  // The database block is complete, so the configuration passes its own checks and the listing is
  // what fails.
  ResourceData d = Planned(R"({"name": "n", "kind": "database", "load_balancer": "x",
      "database": [{"id": "d", "region": "r"}]})");
  auto rule = RuleController(Config(), framework::Context()).BuildRule(d, Api());
  ASSERT_FALSE(rule.ok());
  // The text is the client's own, with the list of errors in brackets. BuildRule adds nothing
  // about the load balancer.
  EXPECT_EQ(rule.status().message(), "Error processing request. [down]");
}

TEST_F(RuleTest, DependenciesInOrderWithDefaultDelay) {
  // The ids run 7 then 3 so that sorting would be noticed. The second block leaves out its delay
  // and gets 5 seconds.
  ResourceData d = Planned(R"({"depends": [{"id": 7, "delay": 30}, {"id": 3}]})");
  RuleController controller(Config(), framework::Context());
  client::JsonList<client::RuleDependency> deps = controller.BuildDependencies(d);
  auto text = client::ToJson(deps);
  ASSERT_TRUE(text.ok());
  // `service_id`, which is not taken from the blocks, is 0 in both elements, and the times are the
  // zero time.
  EXPECT_EQ(*text,
            R"([{"service_id":0,"dep_id":7,"delay_secs":30,"created_at":"0001-01-01T00:00:00Z",)"
            R"("updated_at":"0001-01-01T00:00:00Z"},{"service_id":0,"dep_id":3,"delay_secs":5,)"
            R"("created_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00Z"}])");
  ResourceData none = Planned(R"({})");
  // Without `depends` blocks the list is present and empty, "[]". An absent list would be written
  // as null, which is a different message to the service.
  EXPECT_EQ(client::ToJson(controller.BuildDependencies(none)).value(), "[]");
}

// The host name and the searched name are both stripped of spaces before they are compared, and
// every other kind of white space counts as part of the name.
TEST(DetermineAccessPointIdTest, RemovesOnlySpaces) {
  std::vector<client::AccessPoint> points(2);
  points[0].ID = "tab";
  points[0].HostName = "a\t.b";
  points[1].ID = "space";
  points[1].HostName = "a .b";
  // "a.b " loses its trailing space and "a .b" its inner one, so both become "a.b". The first
  // point keeps its tab and is passed over although it comes earlier in the list.
  EXPECT_EQ(FindAccessPointId(points, "a.b "), "space");
  EXPECT_EQ(FindAccessPointId(points, "a\t.b"), "tab");
  // A newline is neither removed nor equal to a tab or a space, so no point matches and the answer
  // is the empty id.
  EXPECT_EQ(FindAccessPointId(points, "a\n.b"), "");
  EXPECT_EQ(FindAccessPointId({}, ""), "");
}

// --- The state written from a record ------------------------------------------------------------

struct ReadCase {
  const char* name;
  std::string record_json;  // the rule the service holds, without "id"
  std::string prior_json;   // the state before the refresh
  // Attributes of the state after the refresh, as JSON of the resource;
  // attributes it leaves out are not compared.
  std::string want_json;
};

class ReadTest : public RuleTest, public testing::WithParamInterface<ReadCase> {};

// A refresh from end to end: the record is stored in the in-process service, the controller
// fetches it by number, and the state it leaves is compared with the expected attributes. The
// prior state matters as much as the record, because a refresh keeps the configured form of a
// value that still means the same.
TEST_P(ReadTest, WritesState) {
  std::string error;
  int64_t id = server_->AddRule(kAccount, GetParam().record_json, &error);
  ASSERT_GT(id, 0) << error;
  // There is no planned configuration during a refresh, so the second argument is empty and the
  // prior state is all that the read can compare the record with.
  ResourceData d =
      NewResourceData(Schema(), Value(), ObjectFromJson(Schema(), GetParam().prior_json));
  d.SetId(std::to_string(id));
  base::Status read = RuleController(Config(), framework::Context()).Read(id, d);
  ASSERT_TRUE(read.ok()) << read.message();

  Value state = d.State();
  // The expected JSON goes through the schema like the prior state, so both sides of the
  // comparison are typed values and not raw JSON.
  Value want = ObjectFromJson(Schema(), GetParam().want_json);
  // Parsed a second time only to learn which attributes the case names. It needs a variable of its
  // own: items() refers to the JSON object it was called on, and a temporary could be gone before
  // the loop starts.
  const nlohmann::json wanted = nlohmann::json::parse(GetParam().want_json);
  for (const auto& [name, unused] : wanted.items()) {
    const Value* got = state.Find(name);
    // Fatal, as the comparison below dereferences the pointer. It also catches a name that the
    // state does not have.
    ASSERT_NE(got, nullptr) << name;
    // Equality covers nested blocks and their order, so a tag list with the right pairs in another
    // order fails.
    EXPECT_EQ(*got, *want.Find(name))
        << name << ": " << got->DebugString() << "\nwant " << want.Find(name)->DebugString();
  }
}

// Shared by the first three cases. Its idle time of 15 and its single http port on 80 are just
// what a build fills in for unset values, so the prior state decides how they are shown. With a
// tcp block in state the port is written as a `routing` block; with none, `routing` stays empty
// and an idle time of 0 stays 0.
constexpr char kInstanceRecord[] = R"({"name": "web", "fulfilment": "spot", "kind": "instance",
    "cloud_account_id": "ca", "idle_time_mins": 15,
    "opts": {"preserve_private_ip": true, "always_use_private_ip": true},
    "routing": {"instance": {"filter_text": "id = [\"i-1\"]\nvpc_id = \"\"\n\n[tags]\n"},
                "ports": [{"protocol": "http", "target_protocol": "http", "port": 80,
                           "target_port": 80, "action": ""}]}})";

// The cases follow one rule: a prior value that still means what the record says is kept as
// written, and anything else is replaced. An idle time of 0 survives a record of 15 but not one of
// 20. For tags, known keys keep their prior order and new ones follow: with env and Name in state
// and Name "api", a "1" and env "prod" in the record, the result is env, Name "api", a. A section
// that the record lacks leaves its blocks untouched, so no data is never read as an empty value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTest,
    testing::Values(
        ReadCase{"InstanceWithDefaultPortWritten", kInstanceRecord,
                 R"({"name": "old", "kind": "instance", "routing": [{"source_protocol": "tcp",
                     "target_protocol": "tcp", "source_port": 1, "target_port": 1, "action": ""}],
                     "custom_domains": "kept", "disabled": true})",
                 R"({"name": "web", "fulfilment": "spot", "kind": "instance",
                     "cloud_account_id": "ca", "idle_time_mins": 15, "preserve_private_ip": true,
                     "always_use_private_ip": true, "custom_domains": "kept", "disabled": true,
                     "filter": [{"resource_id": "i-1", "tag": []}],
                     "routing": [{"source_protocol": "http", "target_protocol": "http",
                                  "source_port": 80, "target_port": 80, "action": ""}]})"},
        // The prior form of equivalent values stays.
        ReadCase{"NoRoutingBlockForTheDefaultPort", kInstanceRecord,
                 R"({"kind": " instance ", "idle_time_mins": 0, "routing": [],
                     "filter": [{"resource_id": "i-1"}]})",
                 R"({"kind": " instance ", "idle_time_mins": 0, "routing": [],
                     "filter": [{"resource_id": "i-1"}]})"},
        ReadCase{"BlankKindIsInstance", kInstanceRecord, R"({"kind": ""})", R"({"kind": ""})"},
        ReadCase{"TagsKeepPriorOrderAndResourceId",
                 R"({"kind": "instance", "routing": {"instance": {"filter_text":
                     "vpc_id = \"\"\n\n[tags]\n  Name = \"web\"\n  env = \"prod\"\n"}}})",
                 R"({"kind": "instance", "filter": [{"resource_id": "i-9", "tag": [
                     {"key": "env", "value": "prod"}, {"key": "Name", "value": "web"}]}]})",
                 R"({"filter": [{"resource_id": "i-9", "tag": [
                     {"key": "env", "value": "prod"}, {"key": "Name", "value": "web"}]}],
                     "routing": []})"},
        // Two blocks of one key mean the later one, as the filter text has
        // it; the configured blocks stay as they are, in their order.
        ReadCase{"RepeatedTagKeyKeepsTheConfiguredBlocks",
                 R"({"kind": "instance", "routing": {"instance": {"filter_text":
                     "vpc_id = \"\"\n\n[tags]\n  a = \"3\"\n  b = \"2\"\n  c = \"4\"\n"}}})",
                 R"({"kind": "instance", "filter": [{"resource_id": "", "tag": [
                     {"key": "a", "value": "1"}, {"key": "b", "value": "2"},
                     {"key": "a", "value": "3"}, {"key": "c", "value": "4"}]}]})",
                 R"({"filter": [{"resource_id": "", "tag": [
                     {"key": "a", "value": "1"}, {"key": "b", "value": "2"},
                     {"key": "a", "value": "3"}, {"key": "c", "value": "4"}]}]})"},
        // A repeated key whose later value changed outside is a real change.
        ReadCase{"RepeatedTagKeyChangedOutsideShows",
                 R"({"kind": "instance", "routing": {"instance": {"filter_text":
                     "vpc_id = \"\"\n\n[tags]\n  a = \"1\"\n  b = \"2\"\n"}}})",
                 R"({"kind": "instance", "filter": [{"resource_id": "", "tag": [
                     {"key": "b", "value": "2"}, {"key": "a", "value": "1"},
                     {"key": "a", "value": "3"}]}]})",
                 R"({"filter": [{"resource_id": "", "tag": [
                     {"key": "b", "value": "2"}, {"key": "a", "value": "1"}]}]})"},
        // Real changes still show: a tag added and a value changed outside.
        ReadCase{"ChangedTagsShowNewKeysLast",
                 R"({"kind": "instance", "routing": {"instance": {"filter_text":
                     "vpc_id = \"\"\n\n[tags]\n  Name = \"api\"\n  a = \"1\"\n  env = \"prod\"\n"}}})",
                 R"({"kind": "instance", "filter": [{"resource_id": "i-9", "tag": [
                     {"key": "env", "value": "prod"}, {"key": "Name", "value": "web"}]}]})",
                 R"({"filter": [{"resource_id": "i-9", "tag": [
                     {"key": "env", "value": "prod"}, {"key": "Name", "value": "api"},
                     {"key": "a", "value": "1"}]}]})"},
        ReadCase{"ChangedIdShows",
                 R"({"kind": "instance", "routing": {"instance": {"filter_text":
                     "id = [\"i-2\", \"i-3\"]\n"}, "ports": []}})",
                 R"({"kind": "instance", "filter": [{"resource_id": "i-1"}]})",
                 R"({"filter": [{"resource_id": "i-2,i-3", "tag": []}], "routing": []})"},
        ReadCase{"ChangedPortShows",
                 R"({"kind": "instance", "routing": {"instance": {"filter_text": ""},
                     "ports": [{"protocol": "http", "target_protocol": "http", "port": 81,
                                "target_port": 80, "action": ""}]}})",
                 R"({"kind": "instance"})",
                 R"({"routing": [{"source_protocol": "http", "target_protocol": "http",
                      "source_port": 81, "target_port": 80, "action": ""}]})"},
        ReadCase{"IdleTimeChangedShows", R"({"kind": "database", "idle_time_mins": 20})",
                 R"({"kind": "database", "idle_time_mins": 0})", R"({"idle_time_mins": 20})"},
        ReadCase{"ClustersWithoutTargetGroupAndNoFilterBlock",
                 R"({"kind": "clusters", "routing": {"instance": {"filter_text": "",
                     "scale_group": {"id": "g", "name": "asg", "desired": 2}},
                     "ports": []}})",
                 R"({"kind": "clusters", "filter": [{"resource_id": "ignored"}]})",
                 R"({"filter": [{"resource_id": "ignored"}], "routing": [],
                     "scaling_group": [{"id": "", "name": "", "region": "",
                       "capacity": [{"desired": 0, "min": 0, "max": 0}],
                       "target_group": [{"id": "", "port": 0, "protocol": ""}]}]})"},
        ReadCase{"ClustersScaleGroup",
                 R"({"kind": "clusters", "routing": {"instance": {"filter_text": "",
                     "scale_group": {"id": "g", "name": "asg", "desired": 2, "max": 3, "min": 1,
                       "region": "r", "target_groups": [{"id": "t1", "port": 80,
                       "protocol": "HTTP"}, {"id": "t2"}]}}}})",
                 R"({"kind": "clusters"})",
                 R"({"scaling_group": [{"id": "g", "name": "asg", "region": "r",
                       "capacity": [{"desired": 2, "min": 1, "max": 3}],
                       "target_group": [{"id": "t1", "port": 80, "protocol": "HTTP"}]}]})"},
        ReadCase{"Containers",
                 R"({"kind": "containers", "routing": {"container_svc": {"cluster": "c",
                     "service": "s", "region": "r", "task_count": 3}}})",
                 R"({"kind": "containers", "routing": [{"source_protocol": "x",
                     "target_protocol": "y", "source_port": 1, "target_port": 2, "action": ""}]})",
                 R"({"container": [{"cluster": "c", "service": "s", "region": "r",
                       "task_count": 3}],
                     "routing": [{"source_protocol": "x", "target_protocol": "y",
                       "source_port": 1, "target_port": 2, "action": ""}]})"},
        ReadCase{"Database",
                 R"({"kind": "database", "routing": {"database": {"id": "d", "region": "r"}}})",
                 R"({"kind": "database"})", R"({"database": [{"id": "d", "region": "r"}]})"},
        // Sections the kind implies but the record lacks leave state alone;
        // so does another case of the kind, and a record without opts.
        ReadCase{"MissingSectionsLeaveState", R"({"kind": "instance"})",
                 R"({"kind": "instance", "preserve_private_ip": true,
                     "filter": [{"resource_id": "i-1"}],
                     "routing": [{"source_protocol": "x", "target_protocol": "y",
                                  "source_port": 1, "target_port": 2, "action": ""}]})",
                 R"({"preserve_private_ip": true, "filter": [{"resource_id": "i-1"}],
                     "routing": [{"source_protocol": "x", "target_protocol": "y",
                                  "source_port": 1, "target_port": 2, "action": ""}]})"},
        ReadCase{"MissingContainerSection", R"({"kind": "containers", "routing": {}})",
                 R"({"kind": "containers", "container": [{"cluster": "c", "service": "s",
                     "region": "r", "task_count": 1}]})",
                 R"({"container": [{"cluster": "c", "service": "s", "region": "r",
                       "task_count": 1}]})"},
        ReadCase{
            "KindInOtherCase",
            R"({"kind": "Instance", "routing": {"instance": {"filter_text": "id = [\"x\"]"}}})",
            R"({"kind": "instance", "filter": [{"resource_id": "i-1"}]})",
            R"({"kind": "Instance", "filter": [{"resource_id": "i-1"}]})"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST_F(RuleTest, BadFilterTextFailsWithTheParsersMessage) {
  std::string error;
  // The list in the filter text is never closed, so the record itself is stored and fetched
  // without trouble and the failure arises only when the text is parsed.
  int64_t id = server_->AddRule(
      kAccount,
      R"({"name": "n", "kind": "instance", "routing": {"instance": {"filter_text": "id = ["}}})",
      &error);
  ASSERT_GT(id, 0) << error;
  ResourceData d =
      NewResourceData(Schema(), Value(), ObjectFromJson(Schema(), R"({"name": "old"})"));
  base::Status read = RuleController(Config(), framework::Context()).Read(id, d);
  ASSERT_FALSE(read.ok());
  // rfind with position 0 can match only at the very start, which makes this a test for the prefix
  // "toml: ".
  EXPECT_EQ(read.message().rfind("toml: ", 0), 0u) << read.message();
  // The line is fixed and the column is left open, so the test holds whichever character the
  // parser points at.
  EXPECT_NE(read.message().find("(line 1, column"), std::string::npos) << read.message();
}

TEST_F(RuleTest, FetchFailureWritesNothing) {
  // The prior kind "x" is not a supported one. The failed fetch must end the read before the kind
  // or any other attribute is touched.
  ResourceData d = NewResourceData(Schema(), Value(),
                                   ObjectFromJson(Schema(), R"({"name": "old", "kind": "x"})"));
  d.SetId("999999");
  base::Status read = RuleController(Config(), framework::Context()).Read(999999, d);
  ASSERT_FALSE(read.ok());
  // A rule that does not exist arrives as the service's own error text inside the client's usual
  // wording; Read adds nothing of its own.
  EXPECT_EQ(read.message(), "Error processing request. [Rule not found]");
  EXPECT_EQ(d.State().Find("name")->string_value(), "old");
  // The ID stays too. Clearing it is how a Terraform provider tells that a resource is gone, and
  // Read leaves that decision to its caller, which gets the failed status.
  EXPECT_EQ(d.Id(), "999999");
}

}  // namespace
}  // namespace tf
