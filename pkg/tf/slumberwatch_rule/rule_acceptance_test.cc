// marlock-rvo_slumberwatch_rule run by the real Terraform against the
// stand-in: every kind from the first apply to the destroy, with the exact
// request bodies, plans that converge, updates in place, changes made
// outside Terraform, and the failures a user can meet.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "pkg/tf/acceptance/provider_test.h"

namespace tf::acceptance {
namespace {

// The address of the resource that Rule() declares, in Terraform's type.name form; the label r has
// to agree in both places.
constexpr char kAddress[] = "marlock-rvo_slumberwatch_rule.r";
// Expected in created_at and updated_at, both of the rule and of each dependency, in the bodies
// the provider sends.
constexpr char kZeroTime[] = "0001-01-01T00:00:00Z";

// Replaces every occurrence of `from`, which must not be empty: an empty pattern matches
// everywhere and the loop would not end. The search resumes behind the inserted text, so a `to`
// that contains `from` is not replaced again.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// What a rule save sends, member for member in the wire order. `routing`,
// `health` and the others are JSON text; "{ID}" stands for the rule's id.
struct Body {
  // Text, not a number, so that it can hold either 0 for a rule not yet created or the {ID} mark,
  // which PostedExactly swaps for the real id before comparing.
  std::string id = "0";
  std::string name;
  std::string kind;
  // Expected when the configuration leaves idle_time_mins out or, as in InstanceById, sets it to
  // 0.
  int idle = 15;
  std::string custom_domains = "[]";
  std::string routing;
  // The JSON literal null. This member and `access_point` are spliced in without quotes, so a
  // string value has to bring its own, as "ap-2" does.
  std::string health = "null";
  std::string access_point = "null";
  std::string deps = "[]";

  // Builds the text by hand because PostedExactly compares bytes: member order and the absence of
  // spaces are part of the expectation. `name` and `kind` go between quotes unescaped, so they may
  // not contain quotes or backslashes. Members that no case varies, such as opts, are fixed here,
  // so a change to them in the provider shows up in every kind.
  std::string Json() const {
    return R"({"service":{"id":)" + id + R"(,"name":")" + name +
           R"(","fulfilment":"ondemand","kind":")" + kind +
           R"(","cloud_account_id":"ca-1","idle_time_mins":)" + std::to_string(idle) +
           R"(,"host_name":"","custom_domains":)" + custom_domains +
           R"(,"match_all_subdomains":false,"disabled":false,"created_by":"","routing":)" +
           routing + R"(,"health_check":)" + health +
           R"(,"opts":{"preserve_private_ip":false,"delete_cloud_resources":false,)"
           R"("always_use_private_ip":false,"access_details":{"backgroundTasks":)"
           R"({"selected":false},"dnsLink":{"selected":true},"ipaddress":{"selected":false},)"
           R"("rdp":{"selected":false},"ssh":{"selected":false}}},"metadata":null,)"
           R"("access_point_id":)" +
           access_point + R"(,"created_at":")" + kZeroTime + R"(","updated_at":")" + kZeroTime +
           R"(","account_identifier":"acct-1"},"deps":)" + deps + R"(,"apply_now":false})";
  }
};

// The single port rule expected for instance and clusters rules without a routing block: http on
// port 80 to http on port 80.
constexpr char kDefaultPorts[] =
    R"([{"protocol":"http","target_protocol":"http","port":80,"target_port":80,)"
    R"("server_name":"","action":"","redirect_url":"","routing_rules":[]}])";

// Both arguments are spliced in as finished JSON. `filter_text_json` therefore includes its quotes
// and escapes, either written out in a raw string or made by dumping a nlohmann::json string.
std::string InstanceRouting(const std::string& filter_text_json, const std::string& ports) {
  return R"({"instance":{"filter_text":)" + filter_text_json +
         R"(,"scale_group":null},"lb":null,"ports":)" + ports +
         R"(,"custom_domain_providers":{},"container_svc":null,"database":null})";
}

std::string Rule(const std::string& body) {
  return "resource \"marlock-rvo_slumberwatch_rule\" \"r\" {\n" + body + "\n}\n";
}

// InstanceByTags expects ap-2 for its load_balancer, so with two entries here a lookup that took
// the first one regardless would send ap-1 and fail.
constexpr char kAccessPoints[] = R"({"access_points": [
  {"id": "ap-1", "host_name": "lb-1.example.com"},
  {"id": "ap-2", "host_name": "lb-2.example.com"}]})";

// Adds rule checks to the provider fixture. They are built before Run starts and called while it
// runs, so they share the rule's id through rule_id_: a check on the state stores it, and the
// outside change and the destroy check read it.
class RuleAcceptanceTest : public ProviderAcceptanceTest {
 protected:
  void SetUp() override {
    ProviderAcceptanceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(standin().Seed(kAccessPoints, &error)) << error;
  }

  // The rule's id in the state; remembered for the destroy check.
  base::StatusOr<std::string> IdOf(const State& state) {
    auto attributes = state.Attributes(kAddress);
    if (!attributes || !attributes->count("id")) {
      return base::Status::Error(std::string(kAddress) + " has no id");
    }
    // Stored because after the destroy there is no rule left in the state to ask, and DeletedOnce
    // still needs the id for its path.
    rule_id_ = attributes->at("id");
    return rule_id_;
  }

  // The step made exactly one rule save, with exactly this body text
  // ("{ID}" being the rule's id in the state), and deleted nothing.
  StateCheck PostedExactly(std::string body) {
    // Captures `body` by value because the check is called after PostedExactly has returned. The
    // create and update steps each ask for one POST, so this relies on Requests() covering the
    // current step alone.
    return [this, body](const State& state) -> base::Status {
      auto id = IdOf(state);
      if (!id.ok()) return id.status();
      std::vector<std::string> posts;
      int deletes = 0;
      for (const auto& request : standin().Requests()) {
        if (request.method == "POST") posts.push_back(request.body);
        if (request.method == "DELETE") ++deletes;
      }
      // The DELETE count tells an update in place from a replacement, which Terraform carries out
      // as a destroy and a create.
      if (posts.size() != 1 || deletes != 0) {
        return base::Status::Error("expected one POST and no DELETE, got " +
                                   std::to_string(posts.size()) + " and " +
                                   std::to_string(deletes));
      }
      // Looked up at check time, as the id exists only after the apply. A create body carries id 0
      // and no mark, so it passes through unchanged.
      std::string want = ReplaceAll(body, "{ID}", *id);
      // Compared as text, so a different member order or an extra space fails too.
      if (posts[0] != want) {
        return base::Status::Error("posted body\n  got:  " + posts[0] + "\n  want: " + want);
      }
      return base::Status::Ok();
    };
  }

  // The filter text of the step's rule save, byte for byte.
  StateCheck PostedFilterText(std::string want) {
    // Decides on the first POST it meets and ignores later ones; PostedExactly is the check that
    // counts them.
    return [this, want](const State&) -> base::Status {
      for (const auto& request : standin().Requests()) {
        if (request.method != "POST") continue;
        // Fits rules whose routing.instance holds a string filter_text. For containers and
        // database rules instance is null, and converting the resulting null to a string would
        // throw, so the kind test adds this check only where a case gives a filter text.
        std::string got =
            nlohmann::json::parse(request.body)["service"]["routing"]["instance"]["filter_text"];
        if (got == want) return base::Status::Ok();
        // dump() shows line breaks and quotes as escapes, so each text stays on one line and a
        // one-byte difference can be seen.
        return base::Status::Error("filter text\n  got:  " + nlohmann::json(got).dump() +
                                   "\n  want: " + nlohmann::json(want).dump());
      }
      return base::Status::Error("no rule save was sent");
    };
  }

  // Changes the rule the way someone outside Terraform would: a save
  // through the service's API with the changed record. The rule's id is
  // known only once the step before has run.
  std::function<base::Status()> ChangeRule(std::function<void(nlohmann::json& rule)> change) {
    return [this, change]() -> base::Status {
      // Tested when the function runs. ChangeRule itself is called while the step list is being
      // built, when rule_id_ is still empty; calling ChangeOutsideTerraform inside the lambda is
      // what hands it the id stored by the create step.
      if (rule_id_.empty()) return base::Status::Error("no rule was created before the change");
      return ChangeOutsideTerraform("rule", kAccount, rule_id_, change)();
    };
  }

  // After the destroy: exactly one delete was sent, for the rule's id.
  std::function<base::Status()> DeletedOnce() {
    return [this]() -> base::Status {
      std::vector<std::string> deletes;
      for (const auto& request : standin().Requests()) {
        if (request.method == "DELETE") deletes.push_back(request.path);
      }
      std::string want = "/accounts/acct-1/slumberwatch/rules/" + rule_id_;
      // Comparing whole lists catches no delete, a second delete and a delete of another rule at
      // once; the message then lists the paths seen.
      if (deletes != std::vector<std::string>{want}) {
        std::string got;
        for (const std::string& path : deletes) got += " " + path;
        return base::Status::Error("deletes sent:" + got + "; want one: " + want);
      }
      return base::Status::Ok();
    };
  }

  // Empty until IdOf has read a state, so a run that uses ChangeRule or DeletedOnce needs an
  // earlier check that calls IdOf, such as PostedExactly.
  std::string rule_id_;
};

// One rule taken from create to destroy. `updated_config` is a complete rule body, not a patch, so
// blocks it leaves out are removed: InstanceByTags drops its health block and expects null in the
// update.
struct KindCase {
  const char* name;
  std::string config;          // the rule's body
  std::string create_body;     // the save it sends
  std::string updated_config;  // one attribute changed
  std::string update_body;     // the save of the update ("{ID}" its id)
  std::string filter_text;     // byte for byte, for kind "instance"
  std::function<void(nlohmann::json& rule)> outside_change;
  // Joined to kAddress with a dot, so filter becomes marlock-rvo_slumberwatch_rule.r.filter in
  // expect_changes.
  std::string outside_changes;  // the attribute the plan then shows
};

// The parameter interface is added here and not in RuleAcceptanceTest, because the TEST_F tests at
// the end use that fixture without a parameter.
class RuleKindAcceptanceTest : public RuleAcceptanceTest,
                               public testing::WithParamInterface<KindCase> {};

// The id stays 1 over both applies and neither step sends a DELETE, which shows that the update
// kept the rule. The third step reuses updated_config, so the outside change is the one source of
// a difference, and it plans without applying. The destroy then has to remove that same rule.
TEST_P(RuleKindAcceptanceTest, CreatesConvergesUpdatesInPlaceAndDeletes) {
  const KindCase& c = GetParam();
  // PostedExactly also stores the rule's id through IdOf, which ChangeRule in the third step and
  // DeletedOnce at the end depend on.
  std::vector<StateCheck> create_checks = {CheckAttr(kAddress, "id", "1"),
                                           PostedExactly(c.create_body)};
  if (!c.filter_text.empty()) create_checks.push_back(PostedFilterText(c.filter_text));
  Run({.steps = {{.name = "create",
                  .config = Rule(c.config),
                  .refresh_only = true,
                  .checks = create_checks},
                 {.name = "update in place",
                  .config = Rule(c.updated_config),
                  .refresh_only = true,
                  .checks = {CheckAttr(kAddress, "id", "1"), PostedExactly(c.update_body)}},
                 {.name = "changed outside Terraform",
                  .config = Rule(c.updated_config),
                  .pre_config = ChangeRule(c.outside_change),
                  .plan_only = true,
                  .expect_changes = {std::string(kAddress) + "." + c.outside_changes}}},
       .check_destroy = DeletedOnce()});
}

// Sorted by raw key: N is 0x4E, a is 0x61 and e is 0x65. The quotes around app.tier are added
// afterwards and don't count; if they did, 0x22 would put that line first.
const std::string kTagsText =
    "vpc_id = \"\"\n\n[tags]\n  Name = \"web\"\n  \"app.tier\" = \"say \\\"hi\\\"\"\n"
    "  env = \"prod\"\n";

// The expected bodies also pin values the configuration never spells out: a depends block with
// just an id sends delay_secs 5, and a container without task_count sends 1. Splitting
// custom_domains at the comma keeps the space before b.example.com. Updates show that a dropped
// block goes back to empty: deps to [], custom_domain_providers to {}, health_check to null.
// Clusters rules send an empty filter_text, while containers and database rules send a null
// instance and null ports. Each lambda edits one member of the stored rule, and the string behind
// it names the attribute where the plan must show it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RuleKindAcceptanceTest,
    testing::Values(
        // Forms the service holds differently: spaces around the kind, an
        // idle time of 0 (sent as 15), no routing block (the default port).
        KindCase{
            "InstanceById",
            R"(name = "by-id"
               kind = " instance "
               cloud_account_id = "ca-1"
               idle_time_mins = 0
               filter { resource_id = "i-0abc" })",
            Body{.name = "by-id",
                 .kind = "instance",
                 .routing = InstanceRouting(R"("id = [\"i-0abc\"]\nvpc_id = \"\"\n\n[tags]\n")",
                                            kDefaultPorts)}
                .Json(),
            R"(name = "by-id-2"
               kind = " instance "
               cloud_account_id = "ca-1"
               idle_time_mins = 0
               filter { resource_id = "i-0abc" })",
            Body{.id = "{ID}",
                 .name = "by-id-2",
                 .kind = "instance",
                 .routing = InstanceRouting(R"("id = [\"i-0abc\"]\nvpc_id = \"\"\n\n[tags]\n")",
                                            kDefaultPorts)}
                .Json(),
            "id = [\"i-0abc\"]\nvpc_id = \"\"\n\n[tags]\n",
            [](nlohmann::json& rule) { rule["routing"]["ports"][0]["port"] = 8080; }, "routing"},
        // A blank kind, tags out of byte order with a quoted key and an
        // escaped value, a resource id the tags make the service ignore,
        // a port rule, custom domains, an access point and a health check.
        KindCase{"InstanceByTags",
                 R"(name = "by-tags"
               kind = ""
               cloud_account_id = "ca-1"
               custom_domains = "a.example.com, b.example.com"
               load_balancer = "lb-2.example .com"
               filter {
                 resource_id = "i-ignored"
                 tag {
                   key   = "env"
                   value = "prod"
                 }
                 tag {
                   key   = "Name"
                   value = "web"
                 }
                 tag {
                   key   = "app.tier"
                   value = "say \"hi\""
                 }
               }
               routing {
                 source_protocol = "https"
                 target_protocol = "http"
                 source_port     = 443
                 target_port     = 8080
                 action          = "forward"
               }
               health {
                 protocol = "http"
                 path     = "/healthz"
                 port     = 8080
                 timeout  = 5
                 disabled = true
               })",
                 Body{.name = "by-tags",
                      .kind = "instance",
                      .custom_domains = R"(["a.example.com"," b.example.com"])",
                      .routing = InstanceRouting(
                          nlohmann::json(kTagsText).dump(),
                          R"([{"protocol":"https","target_protocol":"http","port":443,)"
                          R"("target_port":8080,"server_name":"","action":"forward",)"
                          R"("redirect_url":"","routing_rules":[]}])"),
                      .health = R"({"protocol":"http","path":"/healthz","port":8080,"timeout":5,)"
                                R"("status_code_from":0,"status_code_to":0})",
                      .access_point = R"("ap-2")"}
                     .Json(),
                 R"(name = "by-tags"
               kind = ""
               cloud_account_id = "ca-1"
               idle_time_mins = 45
               filter {
                 resource_id = "i-ignored"
                 tag {
                   key   = "env"
                   value = "prod"
                 }
               }
               routing {
                 source_protocol = "https"
                 target_protocol = "http"
                 source_port     = 443
                 target_port     = 8080
                 action          = "forward"
               })",
                 Body{.id = "{ID}",
                      .name = "by-tags",
                      .kind = "instance",
                      .idle = 45,
                      .routing = InstanceRouting(
                          R"("vpc_id = \"\"\n\n[tags]\n  env = \"prod\"\n")",
                          R"([{"protocol":"https","target_protocol":"http","port":443,)"
                          R"("target_port":8080,"server_name":"","action":"forward",)"
                          R"("redirect_url":"","routing_rules":[]}])")}
                     .Json(),
                 kTagsText,
                 [](nlohmann::json& rule) {
                   // Valid filter text in the writer's own layout, with a tag team that
                   // updated_config lacks. The port rules stay untouched, so the plan must show
                   // the difference under filter and not under routing, although the service holds
                   // both inside the rule's routing member.
                   rule["routing"]["instance"]["filter_text"] =
                       "vpc_id = \"\"\n\n[tags]\n  env = \"prod\"\n  team = \"x\"\n";
                 },
                 "filter"},
        // A filter block, which clusters rules ignore, and no routing.
        KindCase{
            "Clusters",
            R"(name = "workers"
               kind = "clusters"
               cloud_account_id = "ca-1"
               filter { resource_id = "i-unused" }
               scaling_group {
                 name   = "asg"
                 region = "eu-west-1"
                 capacity {
                   desired = 2
                   min     = 1
                   max     = 4
                 }
                 target_group {
                   id       = "tg-1"
                   port     = 80
                   protocol = "HTTP"
                 }
               }
               depends { id = 77 })",
            Body{
                .name = "workers",
                .kind = "clusters",
                .routing = R"({"instance":{"filter_text":"","scale_group":{"id":"","name":"asg",)"
                           R"("desired":2,"max":4,"min":1,"target_groups":[{"id":"tg-1","port":80,)"
                           R"("protocol":"HTTP"}],"region":"eu-west-1"}},"lb":null,"ports":)" +
                           std::string(kDefaultPorts) +
                           R"(,"custom_domain_providers":{},"container_svc":null,"database":null})",
                .deps = R"([{"service_id":0,"dep_id":77,"delay_secs":5,"created_at":")" +
                        std::string(kZeroTime) + R"(","updated_at":")" + kZeroTime + R"("}])"}
                .Json(),
            R"(name = "workers"
               kind = "clusters"
               cloud_account_id = "ca-1"
               filter { resource_id = "i-unused" }
               scaling_group {
                 name   = "asg"
                 region = "eu-west-1"
                 capacity {
                   desired = 2
                   min     = 1
                   max     = 5
                 }
                 target_group {
                   id       = "tg-1"
                   port     = 80
                   protocol = "HTTP"
                 }
               })",
            Body{
                .id = "{ID}",
                .name = "workers",
                .kind = "clusters",
                .routing = R"({"instance":{"filter_text":"","scale_group":{"id":"","name":"asg",)"
                           R"("desired":2,"max":5,"min":1,"target_groups":[{"id":"tg-1","port":80,)"
                           R"("protocol":"HTTP"}],"region":"eu-west-1"}},"lb":null,"ports":)" +
                           std::string(kDefaultPorts) +
                           R"(,"custom_domain_providers":{},"container_svc":null,"database":null})"}
                .Json(),
            "", [](nlohmann::json& rule) { rule["name"] = "renamed"; }, "name"},
        KindCase{
            "Containers",
            R"(name = "api"
               kind = "containers"
               cloud_account_id = "ca-1"
               container {
                 cluster = "arn:cluster/main"
                 service = "arn:service/main/api"
                 region  = "eu-west-1"
               }
               custom_domain_providers {
                 route53 { hosted_zone_id = "Z123" }
               })",
            Body{.name = "api",
                 .kind = "containers",
                 .routing = R"({"instance":null,"lb":null,"ports":null,"custom_domain_providers":)"
                            R"({"route53":{"hosted_zone_id":"Z123"}},"container_svc":)"
                            R"({"cluster":"arn:cluster/main","service":"arn:service/main/api",)"
                            R"("region":"eu-west-1","task_count":1},"database":null})"}
                .Json(),
            R"(name = "api"
               kind = "containers"
               cloud_account_id = "ca-1"
               container {
                 cluster    = "arn:cluster/main"
                 service    = "arn:service/main/api"
                 region     = "eu-west-1"
                 task_count = 3
               })",
            Body{.id = "{ID}",
                 .name = "api",
                 .kind = "containers",
                 .routing = R"({"instance":null,"lb":null,"ports":null,"custom_domain_providers":)"
                            R"({},"container_svc":{"cluster":"arn:cluster/main",)"
                            R"("service":"arn:service/main/api","region":"eu-west-1",)"
                            R"("task_count":3},"database":null})"}
                .Json(),
            "", [](nlohmann::json& rule) { rule["routing"]["container_svc"]["task_count"] = 5; },
            "container"},
        KindCase{
            "Database",
            R"(name = "reports"
               kind = "database"
               cloud_account_id = "ca-1"
               database {
                 id     = "reports-db"
                 region = "eu-west-1"
               })",
            Body{.name = "reports",
                 .kind = "database",
                 .routing = R"({"instance":null,"lb":null,"ports":null,"custom_domain_providers":)"
                            R"({},"container_svc":null,"database":{"id":"reports-db",)"
                            R"("region":"eu-west-1"}})"}
                .Json(),
            R"(name = "reports"
               kind = "database"
               cloud_account_id = "ca-1"
               database {
                 id     = "reports-db"
                 region = "eu-central-1"
               })",
            Body{.id = "{ID}",
                 .name = "reports",
                 .kind = "database",
                 .routing = R"({"instance":null,"lb":null,"ports":null,"custom_domain_providers":)"
                            R"({},"container_svc":null,"database":{"id":"reports-db",)"
                            R"("region":"eu-central-1"}})"}
                .Json(),
            "", [](nlohmann::json& rule) { rule["idle_time_mins"] = 60; }, "idle_time_mins"}),
    [](const testing::TestParamInfo<KindCase>& info) { return info.param.name; });

// `error` is a regular expression. The cases anchor it with ^ and $ and escape literal dots, so
// extra text before or after the summary fails the match.
struct FailureCase {
  const char* name;
  std::string config;  // the rule's body
  std::string error;   // pattern of the error summary
};

class RuleFailureAcceptanceTest : public RuleAcceptanceTest,
                                  public testing::WithParamInterface<FailureCase> {};

// Nothing reaches the service: the destroy check finds no rule.
TEST_P(RuleFailureAcceptanceTest, FailsWithItsMessage) {
  // The case name serves as both test suffix and step name. No state checks are given, as a
  // refused configuration leaves no rule to look at.
  Run({.steps = {{.name = GetParam().name,
                  .config = Rule(GetParam().config),
                  .expect_error = GetParam().error}}});
}

// Holds what most cases share, so that each fails for the reason in its own part. It ends in a
// line break because HCL wants attributes on separate lines and the case's text follows directly.
// MissingName can't use it, since it would supply the name.
constexpr char kBase[] = R"(name = "n"
  cloud_account_id = "ca-1"
)";

// An empty scaling_group lacks both inner blocks and is reported for capacity, so capacity is
// looked for before target_group. To reach its own message a case fills in the rest:
// WithoutTargetGroup sets min = 1 to get past the capacity checks, and EmptyCapacity brings a
// target_group. In EmptyTagKey the part after the first full stop matches the message of
// WriteFilterText. Blank values, such as a cluster of two spaces, are refused as if absent. The .*
// in TwoFilters leaves room for the block's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuleFailureAcceptanceTest,
    testing::Values(
        // Checked when applied.
        FailureCase{"InvalidKind", std::string(kBase) + R"(kind = "Instance")",
                    "^invalid rule kind\\. supported kinds are instance, clusters, containers "
                    "and database$"},
        FailureCase{"InstanceWithoutFilter", std::string(kBase) + R"(kind = "instance")",
                    "^filter text cannot be empty for instance based rules$"},
        FailureCase{"EmptyTagKey", std::string(kBase) + R"(kind = "instance"
                      filter {
                        tag {
                          key   = ""
                          value = "v"
                        }
                      })",
                    "^Error encoding toml filter text\\. toml: key names cannot be empty$"},
        FailureCase{"ClustersWithoutScalingGroup", std::string(kBase) + R"(kind = "clusters")",
                    "^filter text cannot be empty for scaling group based rules$"},
        FailureCase{"ClustersWithoutCapacity", std::string(kBase) + R"(kind = "clusters"
                      scaling_group {
                        name = "asg"
                        target_group { id = "tg" }
                      })",
                    "^capacity is mandatory$"},
        FailureCase{"ClustersWithEmptyScalingGroup", std::string(kBase) + R"(kind = "clusters"
                      scaling_group {})",
                    "^capacity is mandatory$"},
        FailureCase{"EmptyCapacity", std::string(kBase) + R"(kind = "clusters"
                      scaling_group {
                        capacity {}
                        target_group { id = "tg" }
                      })",
                    "^capacity is not valid$"},
        FailureCase{"WithoutTargetGroup", std::string(kBase) + R"(kind = "clusters"
                      scaling_group {
                        capacity { min = 1 }
                      })",
                    "^target_group is mandatory$"},
        FailureCase{"BlankContainerCluster", std::string(kBase) + R"(kind = "containers"
                      container {
                        cluster = "  "
                        service = "s"
                        region  = "r"
                      })",
                    "^cluster arn is required$"},
        FailureCase{"ContainersWithoutContainer", std::string(kBase) + R"(kind = "containers")",
                    "^container configuration is required$"},
        FailureCase{"BlankDatabaseId", std::string(kBase) + R"(kind = "database"
                      database {
                        id     = " "
                        region = "r"
                      })",
                    "^id of database is required$"},
        FailureCase{"ProvidersWithoutRoute53", std::string(kBase) + R"(kind = "database"
                      database {
                        id     = "d"
                        region = "r"
                      }
                      custom_domain_providers {})",
                    "^custom_domain_providers needs a route53 block with a hosted_zone_id$"},
        // Refused by validation, before anything is planned.
        FailureCase{"FilterWithNeitherMember", std::string(kBase) + R"(kind = "instance"
                      filter {})",
                    "^Missing one of several arguments$"},
        FailureCase{"TwoFilters", std::string(kBase) + R"(kind = "instance"
                      filter { resource_id = "a" }
                      filter { resource_id = "b" })",
                    "^Too many .*blocks$"},
        FailureCase{"MissingName",
                    R"(kind = "database"
                       cloud_account_id = "ca-1")",
                    "^Missing required argument$"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Many rules at once: distinct ids, a converged plan, and a destroy that
// leaves the service empty (the fixture's destroy check).
TEST_F(RuleAcceptanceTest, FiftyRulesInParallel) {
  // Rule() doesn't fit here, as the resource needs count and a label of its own. Terraform fills
  // ${count.index} with 0 to 49, so each rule gets its own name and tag value.
  std::string config = R"(
resource "marlock-rvo_slumberwatch_rule" "many" {
  count            = 50
  name             = "rule-${count.index}"
  kind             = "instance"
  cloud_account_id = "ca-1"
  filter {
    tag {
      key   = "index"
      value = "${count.index}"
    }
  }
}

output "ids" {
  value = marlock-rvo_slumberwatch_rule.many[*].id
}
)";
  // A set keeps one copy of equal ids, so two rules sharing an id, or a rule without one, leave
  // fewer than 50 entries and fail the check.
  auto distinct_ids = [](const State& state) -> base::Status {
    std::set<std::string> ids;
    for (const std::string& address : state.ManagedAddresses()) {
      auto attributes = state.Attributes(address);
      if (attributes && attributes->count("id")) ids.insert(attributes->at("id"));
    }
    if (ids.size() != 50) {
      return base::Status::Error("want 50 distinct ids, got " + std::to_string(ids.size()));
    }
    return base::Status::Ok();
  };
  // Fifty saves for fifty rules rule out repeated saves, which distinct ids alone would not show.
  // Terraform handles independent resources concurrently, ten at a time by default, so the saves
  // can overlap. DeletedOnce is not used, as nothing here calls IdOf and rule_id_ stays empty.
  Run({.steps = {{.name = "fifty rules",
                  .config = config,
                  .refresh_only = true,
                  .checks = {distinct_ids, RequestedTimes({.method = "POST"}, 50)}}},
       .vars = {}});
}

// Two tag blocks of one key: the service keeps the later, and the plan
// after a refresh must not reorder the four configured blocks.
TEST_F(RuleAcceptanceTest, RepeatedTagKeyPlansNothingAfterARefresh) {
  // Kept in a map, as ObjectsFilter does, these blocks come down to three tags: app = shop, env =
  // prod, team = web. The checks by index show that the state still holds the configured list
  // after the refresh: dev in block 0 although prod overrides it, prod in block 2, and app in
  // block 3 although it sorts first. A list rebuilt from the three tags would differ from the
  // configuration and show up as a change in the plan.
  Run({.steps = {{.name = "four tags, one key twice",
                  .config = Rule(R"(name = "tags"
                                kind = "instance"
                                cloud_account_id = "ca-1"
                                filter {
                                  tag {
                                    key   = "env"
                                    value = "dev"
                                  }
                                  tag {
                                    key   = "team"
                                    value = "web"
                                  }
                                  tag {
                                    key   = "env"
                                    value = "prod"
                                  }
                                  tag {
                                    key   = "app"
                                    value = "shop"
                                  }
                                })"),
                  .refresh_only = true,
                  .checks = {CheckAttr(kAddress, "filter.0.tag.0.value", "dev"),
                             CheckAttr(kAddress, "filter.0.tag.2.value", "prod"),
                             CheckAttr(kAddress, "filter.0.tag.3.key", "app")}}}});
}

}  // namespace
}  // namespace tf::acceptance
