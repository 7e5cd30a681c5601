// Importing marlock-rvo_slumberwatch_rule with the real Terraform: every
// kind by `terraform import` and by an `import` block with generated
// configuration, each followed by a plan without changes, and the ids that
// must fail without touching the state or the service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/tf/acceptance/import_steps.h"
#include "pkg/tf/acceptance/provider_test.h"

namespace tf::acceptance {
namespace {

// This must match the type and label that Rule() writes, because the checks, the import block's
// target and the steps that forget the rule all find it by this address.
constexpr char kAddress[] = "marlock-rvo_slumberwatch_rule.r";

// Rules refer to an access point by id, while the configuration names its host. With two entries,
// the case that asks for lb-2.example.com passes only if ap-2 is matched, not merely the first in
// the list.
constexpr char kAccessPoints[] = R"({"access_points": [
  {"id": "ap-1", "host_name": "lb-1.example.com"},
  {"id": "ap-2", "host_name": "lb-2.example.com"}]})";

// The body goes in as it stands, so it has to be valid HCL. The label is fixed, so a configuration
// can hold the result only once.
std::string Rule(const std::string& body) {
  return "resource \"marlock-rvo_slumberwatch_rule\" \"r\" {\n" + body + "\n}\n";
}

// The id is quoted but not escaped, so it must not contain quotes or backslashes. ImportBlock("1")
// targets the rule's address with id = "1" and declares no resource, so that has to be written
// beside it or generated.
std::string ImportBlock(const std::string& id) {
  return std::string("import {\n  to = ") + kAddress + "\n  id = \"" + id + "\"\n}\n";
}

// The check ignores the state and looks only at the server, which it holds by reference, so the
// server must outlive the run that calls it.
StateCheck OnlyReads(standin::Server& server) {
  return [&server](const State&) { return NothingButReads(server); };
}

class RuleImportAcceptanceTest : public ProviderAcceptanceTest {
 protected:
  void SetUp() override {
    ProviderAcceptanceTest::SetUp();
    // A skip or fatal assertion in the base SetUp returns only from that function. Without this
    // test the seeding below would go on with a setup that never finished.
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(standin().Seed(kAccessPoints, &error)) << error;
  }
};

// The name ends up in the test's own name, so it has to be unique and made of letters, digits or
// underscores.
struct KindCase {
  const char* name;
  std::string config;  // the rule's body, as a user would write it
};

class RuleKindImportAcceptanceTest : public RuleImportAcceptanceTest,
                                     public testing::WithParamInterface<KindCase> {};

// The rule is made with Terraform, forgotten, and imported into a state
// that never held it: the same configuration then plans no changes.
TEST_P(RuleKindImportAcceptanceTest, ImportsByCommandAndByBlockThenPlansNoChanges) {
  const std::string config = Rule(GetParam().config);
  Run({.steps = {
           {.name = "create", .config = config, .checks = {CheckAttr(kAddress, "id", "1")}},
           {.name = "terraform import",
            .config = config,
            .before_apply = ForgetAndImport(kAddress, [] { return "1"; }),
            .refresh_only = true,
            .checks = {CheckAttr(kAddress, "id", "1"), OnlyReads(standin())}},
           {.name = "import block with generated configuration",
            .config = ImportBlock("1"),
            .before_apply = ForgetAndGenerateConfig(kAddress),
            .checks = {CheckAttr(kAddress, "id", "1"), OnlyReads(standin())}},
           // The imported state matches what was written: applying it
           // again saves nothing.
           {.name = "the written configuration again",
            .config = config,
            .checks = {RequestedTimes({.method = "POST"}, 0),
                       RequestedTimes({.method = "DELETE"}, 0)}},
       }});
}

// Values that could be confused differ on purpose where it counts: source port 443 against target
// port 8080, and a capacity of 2, 1 and 4, so a mix-up on import shows as a planned change. One
// dependency leaves out its delay and the other sets 30, which covers both the default and a given
// value. The kinds other than instance have no filter block, so the import must not add one.
INSTANTIATE_TEST_SUITE_P(Kinds, RuleKindImportAcceptanceTest,
                         testing::Values(
                             // Everything left at its default: the service holds idle time 15
                             // and the default port rule.
                             KindCase{"InstanceById", R"(name = "by-id"
               kind = "instance"
               cloud_account_id = "ca-1"
               filter { resource_id = "i-0abc" })"},
                             // Every attribute that a refresh leaves alone: custom domains,
                             // disabled, the access point, health, the DNS provider, the
                             // dependencies.
                             KindCase{"InstanceByTags", R"(name = "by-tags"
               kind = "instance"
               cloud_account_id = "ca-1"
               idle_time_mins = 30
               preserve_private_ip = true
               disabled = true
               custom_domains = "a.example.com,b.example.com"
               load_balancer = "lb-2.example.com"
               filter {
                 tag {
                   key   = "Name"
                   value = "web"
                 }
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
               }
               health {
                 protocol         = "http"
                 path             = "/healthz"
                 port             = 8080
                 timeout          = 5
                 status_code_from = 200
                 status_code_to   = 399
               }
               custom_domain_providers {
                 route53 { hosted_zone_id = "Z123" }
               }
               depends { id = 7 }
               depends {
                 id    = 8
                 delay = 30
               })"},
                             KindCase{"Clusters", R"(name = "asg"
               kind = "clusters"
               cloud_account_id = "ca-1"
               scaling_group {
                 id     = "asg-1"
                 name   = "workers"
                 region = "us-east-1"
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
               })"},
                             KindCase{"Containers", R"(name = "ecs"
               kind = "containers"
               cloud_account_id = "ca-1"
               container {
                 cluster = "arn:aws:ecs:us-east-1:1:cluster/c"
                 service = "arn:aws:ecs:us-east-1:1:service/s"
                 region  = "us-east-1"
               })"},
                             KindCase{"Database", R"(name = "db"
               kind = "database"
               cloud_account_id = "ca-1"
               database {
                 id     = "reports"
                 region = "eu-west-1"
               })"}),
                         [](const testing::TestParamInfo<KindCase>& info) {
                           // Gives names such as
                           // Kinds/RuleKindImportAcceptanceTest.ImportsByCommandAndByBlockThenPlansNoChanges/Clusters
                           // in place of a bare index.
                           return info.param.name;
                         });

// A rule made in the console, in a form the provider never saves (no
// options, no port rule, a dependency), imported with an `import` block
// beside a configuration written for it.
TEST_F(RuleImportAcceptanceTest, ImportBlockWithAWrittenConfigurationPlansNoChanges) {
  std::string error;
  ASSERT_TRUE(standin().Seed(R"({"rules": [{"account": "acct-1", "org_id": 1,
      "service": {"id": 4242, "name": "console-made", "fulfilment": "ondemand",
                  "kind": "instance", "cloud_account_id": "ca-1", "idle_time_mins": 20,
                  "custom_domains": null, "disabled": false,
                  "routing": {"instance": {"filter_text": "id = [\"i-1\"]\n"}, "ports": [],
                              "custom_domain_providers": null},
                  "health_check": null, "opts": null, "access_point_id": null},
      "deps": [{"dep_id": 41, "delay_secs": 10}]}]})",
                             &error))
      << error;
  // This mirrors the record field by field: dep_id 41 with delay_secs 10 becomes the depends
  // block, and the filter text becomes resource_id. The idle time has to be written because 20 is
  // not the default of 15. Routing, health and the private IP settings are left out, so an empty
  // port list and null options must read the same as an absent setting.
  const std::string config = Rule(R"(name = "console-made"
               kind = "instance"
               cloud_account_id = "ca-1"
               idle_time_mins = 20
               filter { resource_id = "i-1" }
               depends {
                 id    = 41
                 delay = 10
               })");
  Run({.steps = {{.name = "import block",
                  .config = config + ImportBlock("4242"),
                  .refresh_only = true,
                  .checks = {CheckAttr(kAddress, "id", "4242"), OnlyReads(standin())}}}});
}

TEST_F(RuleImportAcceptanceTest, BadIdsFailAtOnceAndLeaveNothing) {
  // The body is valid and its address exists, which `terraform import` requires, so the id is left
  // as the only reason to fail.
  const std::string config = Rule(R"(name = "by-id"
               kind = "instance"
               cloud_account_id = "ca-1"
               filter { resource_id = "i-0abc" })");
  // The first two ids fail to parse; the third is a proper number that no rule has. Its text is
  // only the beginning of the provider's message, which goes on to say that there is nothing to
  // import, so it is matched as a part and not as a whole.
  std::vector<RefusedImport> bad_ids = {
      {"abc", R"(invalid rule id "abc": expected the rule's number, such as 123)"},
      {"12.5", R"(invalid rule id "12.5": expected the rule's number, such as 123)"},
      {"987654", "no rule 987654 in account acct-1"},
  };
  standin::Server& server = standin();
  // The planned create shows that the refused imports left no rule in the state: had one slipped
  // in, the plan would not want to create it. That step only plans, so the import block also meets
  // a state without the rule. It uses the id that parses, so its failure comes from the lookup and
  // not from reading the number.
  Run({.steps = {
           {.name = "terraform import",
            .config = config,
            .before_apply = ImportsFail(kAddress, std::move(bad_ids), &server),
            .plan_only = true,
            .expect_changes = {std::string(kAddress) + ": create"}},
           {.name = "import block",
            .config = config + ImportBlock("987654"),
            .expect_error = "no rule 987654 in account acct-1"},
       }});
}

}  // namespace
}  // namespace tf::acceptance
