// The rule data source with the real Terraform: rules made by the resource
// type in one step are read in the next by a configuration that names them
// only by name and number, never by reference; the data source then holds
// every attribute the resource holds, with the same values. Also the
// lookups that fail, and `terraform validate` refusing both or neither of
// `id` and `name`.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pkg/tf/acceptance/provider_test.h"

namespace tf::acceptance {
namespace {

// The host name has to equal the `load_balancer` of the "web" rule in kRules; the rule names the
// access point by host, not by "ap-9".
constexpr char kAccessPoints[] = R"({"access_points": [
  {"id": "ap-9", "host_name": "lb-9.example.com"}]})";

// Something in every part a rule can hold, and a dependency on another rule.
constexpr char kRules[] = R"(
resource "marlock-rvo_slumberwatch_rule" "dep" {
  name             = "ds-db"
  kind             = "database"
  cloud_account_id = "ca-1"

  database {
    id     = "reports"
    region = "us-east-1"
  }
}

resource "marlock-rvo_slumberwatch_rule" "web" {
  name                = "ds-web"
  kind                = "instance"
  cloud_account_id    = "ca-1"
  fulfilment          = "spot"
  idle_time_mins      = 30
  preserve_private_ip = true
  custom_domains      = "app.example.com,www.example.com"
  load_balancer       = "lb-9.example.com"

  custom_domain_providers {
    route53 {
      hosted_zone_id = "Z123"
    }
  }

  filter {
    resource_id = "i-0abc"
  }

  routing {
    source_protocol = "http"
    target_protocol = "http"
    source_port     = 80
    target_port     = 8080
    action          = ""
  }

  routing {
    source_protocol = "https"
    target_protocol = "https"
    source_port     = 443
    target_port     = 8443
    action          = "forward"
  }

  health {
    protocol         = "http"
    path             = "/healthz"
    port             = 8080
    timeout          = 5
    status_code_from = 200
    status_code_to   = 299
  }

  depends {
    id    = marlock-rvo_slumberwatch_rule.dep.id
    delay = 10
  }
}
)";

// Reads by name only, then by the number that lookup found.
constexpr char kLookups[] = R"(
data "marlock-rvo_slumberwatch_rule" "by_name" {
  name = "ds-web"
}

data "marlock-rvo_slumberwatch_rule" "by_id" {
  id = data.marlock-rvo_slumberwatch_rule.by_name.id
}

data "marlock-rvo_slumberwatch_rule" "db" {
  name = "ds-db"
}
)";

// Gives each test a service that already holds the access point. No rules are seeded, so the rules
// a test finds are those its own steps made.
class RuleDataSourceAcceptanceTest : public ProviderAcceptanceTest {
 protected:
  void SetUp() override {
    ProviderAcceptanceTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function only, so it has to be
    // looked for here before going on to seed.
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    // A failed seed is fatal in SetUp, and googletest then leaves the test body out.
    ASSERT_TRUE(standin().Seed(kAccessPoints, &error)) << error;
  }
};

// The second step compares whole objects: "web" against the lookup by name and the one by number,
// "dep" against "db". "by_id" takes its number from "by_name", so Terraform reads them in that
// order, and a wrong number from the name lookup would show in both. The request check proves that
// the name went to the service as a query, and the zero counts that reading neither creates nor
// deletes.
TEST_F(RuleDataSourceAcceptanceTest, ReadsEveryAttributeOfRulesMadeElsewhere) {
  const std::string web = "marlock-rvo_slumberwatch_rule.web";
  const std::string dep = "marlock-rvo_slumberwatch_rule.dep";
  // The lookups are appended to kRules rather than replacing it: the resources must stay in the
  // configuration and the state for CheckSameAttributes to have both sides.
  Run({.steps = {
           {.name = "made by the resource type", .config = kRules},
           {.name = "read by name and by number",
            .config = std::string(kRules) + kLookups,
            .refresh_only = true,
            .checks =
                {
                    CheckSameAttributes(web, "data.marlock-rvo_slumberwatch_rule.by_name"),
                    CheckSameAttributes(web, "data.marlock-rvo_slumberwatch_rule.by_id"),
                    CheckSameAttributes(dep, "data.marlock-rvo_slumberwatch_rule.db"),
                    // The comparison above covers these; they show it has
                    // something to compare.
                    CheckAttr("data.marlock-rvo_slumberwatch_rule.by_name", "depends.#", "1"),
                    CheckAttr("data.marlock-rvo_slumberwatch_rule.by_name", "routing.1.action",
                              "forward"),
                    CheckAttr("data.marlock-rvo_slumberwatch_rule.by_name", "load_balancer",
                              "lb-9.example.com"),
                    Requested({.method = "GET",
                               .path = "/accounts/acct-1/slumberwatch/rules",
                               .query = "name=ds-web"}),
                    RequestedTimes({.method = "POST"}, 0),
                    RequestedTimes({.method = "DELETE"}, 0),
                }},
       }});
}

// Rules that leave the defaults to the provider: the resource's state stays
// as the configuration says, while the data source shows what the service
// holds: the default port rule, status codes of 0, and a clusters rule's
// empty filter.
constexpr char kDefaultRules[] = R"(
resource "marlock-rvo_slumberwatch_rule" "plain" {
  name             = "ds-plain"
  kind             = "instance"
  cloud_account_id = "ca-1"

  filter {
    resource_id = "i-0abc"
  }

  health {
    protocol = "http"
    path     = "/up"
    port     = 8080
    timeout  = 5
  }
}

resource "marlock-rvo_slumberwatch_rule" "asg" {
  name             = "ds-asg"
  kind             = "clusters"
  cloud_account_id = "ca-1"

  scaling_group {
    id = "asg-1"
    capacity {
      desired = 2
    }
    target_group {
      id = "tg-1"
    }
  }
}
)";

// The names are plain strings, so Terraform sees no dependency on the resources and could read
// before they exist. The rules therefore have to be made in an earlier step than the one that adds
// these lookups.
constexpr char kDefaultLookups[] = R"(
data "marlock-rvo_slumberwatch_rule" "plain" {
  name = "ds-plain"
}

data "marlock-rvo_slumberwatch_rule" "asg" {
  name = "ds-asg"
}
)";

// Here resource and data source differ on purpose, so values are checked one by one instead of
// with CheckSameAttributes. "plain" writes no `routing` block: the resource counts 0, while the
// data source counts 1, http to http, port 80 to 80, with an empty action. "asg" writes no
// `filter`: again 0 against 1, the one having an empty `resource_id` and no tags.
TEST_F(RuleDataSourceAcceptanceTest, ShowsTheDefaultsTheServiceHolds) {
  const std::string plain = "data.marlock-rvo_slumberwatch_rule.plain";
  const std::string asg = "data.marlock-rvo_slumberwatch_rule.asg";
  // The resource's own attributes are checked after the refresh as well, which shows that
  // refreshing does not copy the service's defaults into its state.
  Run({.steps = {
           {.name = "made by the resource type", .config = kDefaultRules},
           {.name = "read by name",
            .config = std::string(kDefaultRules) + kDefaultLookups,
            .refresh_only = true,
            .checks =
                {
                    CheckAttr("marlock-rvo_slumberwatch_rule.plain", "routing.#", "0"),
                    CheckNoAttr("marlock-rvo_slumberwatch_rule.plain", "health.0.status_code_from"),
                    CheckAttr("marlock-rvo_slumberwatch_rule.asg", "filter.#", "0"),
                    CheckAttr(plain, "routing.#", "1"),
                    CheckAttr(plain, "routing.0.source_protocol", "http"),
                    CheckAttr(plain, "routing.0.target_protocol", "http"),
                    CheckAttr(plain, "routing.0.source_port", "80"),
                    CheckAttr(plain, "routing.0.target_port", "80"),
                    CheckAttr(plain, "routing.0.action", ""),
                    CheckAttr(plain, "health.0.status_code_from", "0"),
                    CheckAttr(plain, "health.0.status_code_to", "0"),
                    CheckAttr(asg, "routing.#", "1"),
                    CheckAttr(asg, "filter.#", "1"),
                    CheckAttr(asg, "filter.0.resource_id", ""),
                    CheckAttr(asg, "filter.0.tag.#", "0"),
                }},
       }});
}

// The two steps fail at different places in the read: the unknown name while it is being turned
// into a number, the unknown number in the read of the rule itself. Each message has to repeat the
// value asked for and the account.
TEST_F(RuleDataSourceAcceptanceTest, LookupsThatFindNothingFailNamingWhatWasAsked) {
  Run({.steps = {
           {.name = "unknown name",
            .config = R"(data "marlock-rvo_slumberwatch_rule" "r" {
                           name = "no-such-rule"
                         })",
            .expect_error = R"(no rule named "no-such-rule" in account acct-1)"},
           {.name = "unknown number",
            .config = R"(data "marlock-rvo_slumberwatch_rule" "r" {
                           id = 987654
                         })",
            .expect_error = "no rule 987654 in account acct-1"},
       }});
}

// Runs `terraform validate` itself rather than through Run, to see the full list of diagnostics
// and the exit code. The expected texts are those of CheckRuleLookup word for word, so a change of
// wording there has to be made here too.
TEST_F(RuleDataSourceAcceptanceTest, ValidateRefusesBothOrNeitherOfIdAndName) {
  // `name` labels the case in failure output, and `body` is what goes between the braces of the
  // data block.
  struct Case {
    const char* name;
    std::string body;
    std::string want;  // the one error's summary; "" for none
  };
  // Covers all four combinations of the two attributes being set or not; only the two with exactly
  // one set are valid.
  const Case cases[] = {
      {"both", "id = 1\n  name = \"web\"",
       R"(only one of "id" and "name" may be set: the rule is looked up by its number or by its name)"},
      {"neither", "", R"(one of "id" and "name" must be set: the rule's number or its name)"},
      {"id", "id = 1", ""},
      {"name", "name = \"web\"", ""},
  };
  // One directory serves all the cases; each pass writes the same two file names again, so main.tf
  // holds the current case only.
  auto workdir = NewWorkdir();
  ASSERT_TRUE(workdir.ok()) << workdir.status().message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For the case "id" this gives a block whose single line is `id = 1`; for "neither" the block
    // holds only a blank line.
    const std::string config =
        "data \"marlock-rvo_slumberwatch_rule\" \"r\" {\n  " + c.body + "\n}\n";
    ASSERT_TRUE(
        (*workdir)->WriteConfig({{"provider.tf", ProviderConfig()}, {"main.tf", config}}).ok());
    // With -json Terraform prints its diagnostics to stdout as one JSON object, for invalid
    // configurations too.
    CommandResult result = (*workdir)->Run({"validate", "-json", "-no-color"}, {}, {});
    // The `false` turns exceptions off: output that isn't JSON yields a discarded value, and the
    // assertion below then prints what Terraform wrote.
    const nlohmann::json report = nlohmann::json::parse(result.stdout_text, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << result.stdout_text << result.stderr_text;
    std::vector<std::string> errors;
    // A report without "diagnostics" counts as having none, and warnings are passed over, so only
    // errors decide a case.
    for (const nlohmann::json& d : report.value("diagnostics", nlohmann::json::array())) {
      if (d.value("severity", "") == "error") errors.push_back(d.value("summary", ""));
    }
    // An empty `want` marks a valid configuration, which must give no errors and exit code 0.
    if (c.want.empty()) {
      EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
      EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
    } else {
      // Comparing whole vectors requires this error and no other: a second one, say from the
      // framework's own checks, would fail the case even with the right text first.
      EXPECT_EQ(errors, std::vector<std::string>{c.want});
      EXPECT_EQ(result.exit_code, 1) << result.stderr_text;
    }
  }
  // Validation asks the service nothing.
  EXPECT_TRUE(standin().Requests().empty());
}

}  // namespace
}  // namespace tf::acceptance
