// examples/gateway-listing, run by Terraform as a user would run it: the
// example's own provider block and variables, installed from a filesystem
// mirror with `terraform init`, against the stand-in.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "pkg/tf/acceptance/provider_test.h"

namespace tf::acceptance {
namespace {

// The example with its source address made absolute, so that a build with
// another registry host or namespace still finds its own provider.
std::string ExampleConfig() {
  // A file that can't be opened leaves the text empty, so the search below finds nothing and
  // reports the failure.
  std::ifstream in(std::string(EXAMPLES_DIR) + "/gateway-listing/main.tf");
  std::stringstream text;
  text << in.rdbuf();
  std::string config = text.str();
  const std::string short_source = "source = \"marlock/marlock-rvo\"";
  size_t at = config.find(short_source);
  EXPECT_NE(at, std::string::npos) << "the example no longer names its provider's source";
  // EXPECT_NE records a failure but lets the function go on; without this guard, replace() would
  // throw std::out_of_range for npos.
  if (at != std::string::npos) {
    config.replace(at, short_source.size(), "source = \"" + ProviderAddress() + "\"");
  }
  return config;
}

// Two rules belong to acct-1 and one to acct-2, so a count of 2 in the listing also shows that the
// other account's rule was left out.
constexpr char kRules[] = R"({"rules": [
  {"account": "acct-1", "service": {"id": 41, "name": "web-frontend", "idle_time_mins": 30}},
  {"account": "acct-1", "service": {"id": 42, "name": "reports-db", "idle_time_mins": 60}},
  {"account": "acct-2", "service": {"id": 43, "name": "elsewhere"}}
]})";

class GatewayListingAcceptanceTest : public ProviderAcceptanceTest {
 protected:
  void SetUp() override {
    ProviderAcceptanceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(standin().Seed(kRules, &error)) << error;
  }
};

TEST_F(GatewayListingAcceptanceTest, ListsTheAccountsRulesAndStaysUnchanged) {
  // Both steps use the same text, so any difference between them comes from the provider or the
  // service and not from the configuration.
  std::string config = ExampleConfig();
  RequestPattern listing{.method = "GET",
                         .path = "/accounts/acct-1/slumberwatch/rules",
                         .api_key = std::string(kApiKey)};
  // The first step is refresh-only and checks the count, the order of the rules and the request
  // with its key. The second is an ordinary apply that must give the same output without a POST or
  // DELETE.
  Run({.steps =
           {
               {.name = "first apply",
                .config = config,
                .refresh_only = true,
                .checks =
                    {
                        CheckAttr("data.qz_gateway.all", "gateways.#", "2"),
                        CheckAttr("data.qz_gateway.all", "gateways.0.name", "web-frontend"),
                        CheckAttr("data.qz_gateway.all", "gateways.1.idle_time_mins", "60"),
                        CheckOutput("rule_names", R"(["web-frontend","reports-db"])"),
                        Requested(listing),
                    }},
               {.name = "second apply",
                .config = config,
                .checks =
                    {
                        CheckOutput("rule_names", R"(["web-frontend","reports-db"])"),
                        // A listing only reads.
                        RequestedTimes({.method = "POST"}, 0),
                        RequestedTimes({.method = "DELETE"}, 0),
                    }},
           }},
      {.install = ProviderInstall::kFilesystemMirror, .provider_block = false});
}

TEST_F(GatewayListingAcceptanceTest, SeesRulesAddedOutsideTerraform) {
  std::string config = ExampleConfig();
  Run({.steps =
           {
               {.name = "listing", .config = config},
               {.name = "a rule appears",
                .config = config,
                .pre_config = OutsideTerraform([](standin::Server& server) {
                  std::string error;
                  // AddRule returns the new rule's ID, and a negative result means that it failed
                  // and `error` says why.
                  EXPECT_GE(server.AddRule("acct-1", R"({"name": "late-arrival"})", &error), 0)
                      << error;
                }),
                .plan_only = true,
                .expect_changes = {"output.rule_names", "output.rules"}},
               {.name = "applied",
                .config = config,
                .checks = {CheckOutput("rule_names",
                                       R"(["web-frontend","reports-db","late-arrival"])")}},
           }},
      {.provider_block = false});
}

TEST_F(GatewayListingAcceptanceTest, WrongKeyFailsWithTheServicesAnswer) {
  // The key is overridden through the example's `token` variable, because the example brings its
  // own provider block. The pattern ties the summary to the start of the message and lets `.*`
  // skip the part of the body before the service's text.
  Run({.steps = {{.name = "wrong key",
                  .config = ExampleConfig(),
                  .vars = {{"token", "not-the-key"}},
                  .expect_error = "^Error fetching data\\. 401\\. .*invalid api key"}}},
      {.provider_block = false});
}

}  // namespace
}  // namespace tf::acceptance
