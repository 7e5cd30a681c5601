// Who sends each request: the User-Agent the stand-in receives on rule,
// compute group and listing requests, with and without
// TF_APPEND_USER_AGENT, and the configure step refusing a variable that a
// header cannot carry.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/sdk/diagnostics.h"
#include "framework/sdk/resource_data.h"
#include "pkg/tf/provider.h"
#include "pkg/tf/testing/in_process_provider.h"
#include "standin/standin_server.h"

#ifndef EXPECTED_PROVIDER_VERSION
#error "EXPECTED_PROVIDER_VERSION must hold the project's version"
#endif

namespace tf {
namespace {

constexpr char kKey[] = "agent-key";
constexpr char kRule[] = "marlock-rvo_slumberwatch_rule";
constexpr char kGroup[] = "qz_compute_group";

constexpr char kRuleConfig[] = R"({"name": "web", "kind": "instance",
                                   "filter": [{"resource_id": "i-1"}]})";
// The org_id ends up in the path of the group's request, /orgs/42/spotgroups. The capacity adds
// up: 1 ondemand and 1 spot make the desired 2, between min 1 and max 5.
constexpr char kGroupConfig[] = R"({
  "name": "workers", "cloud_provider": "aws", "instance_types": ["m5.large"],
  "vpc": "vpc-1", "platform": "linux",
  "capacity": [{"min": 1, "max": 5, "desired": 2, "ondemand": 1, "spot": 1}],
  "aws": [{"ami": "ami-1", "subnets": {"us-east-1a": "subnet-a"}, "security_groups": ["sg-1"]}],
  "stateful": false, "enable_public_ip": true, "cloud_account_id": 3,
  "account_identifier": 9, "org_id": 42, "region": "us-east-1"})";

// Empty text stands for success, so comparing with "" also prints the error's summary when an
// operation fails.
std::string Summary(const framework::Diagnostics& diags) {
  return diags.HasError() ? diags.items().front().summary : "";
}

// Runs five operations per case and then checks the header of every request the server recorded.
// The exact list of methods and paths at the end shows that no kind of request was skipped and
// that none was sent twice.
TEST(UserAgentTest, EveryKindOfRequestSaysWhoSendsIt) {
  // The macro must expand to a quoted literal, as the compiler joins it to the text before it.
  const std::string provider = "terraform-provider-marlock-rvo/" EXPECTED_PROVIDER_VERSION;
  struct Case {
    const char* name;
    std::string terraform_version;
    std::map<std::string, std::string, std::less<>> environment;
    std::string want;
  };
  // The 1.9.8 case differs from the default in ProviderSettings, so it fails if the header names a
  // fixed Terraform version instead of the one in the configure request.
  const Case cases[] = {
      {"without the variable", "1.11.4", {}, "Terraform/1.11.4 " + provider},
      {"the version configure names", "1.9.8", {}, "Terraform/1.9.8 " + provider},
      {"an empty variable appends nothing",
       "1.11.4",
       {{"TF_APPEND_USER_AGENT", ""}},
       "Terraform/1.11.4 " + provider},
      {"the variable after a space",
       "1.11.4",
       {{"TF_APPEND_USER_AGENT", "ci-pipeline/7 (team web)"}},
       "Terraform/1.11.4 " + provider + " ci-pipeline/7 (team web)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    standin::Options options;
    options.api_key = kKey;
    // A new server for each case starts with no recorded requests, so `seen` holds this case's
    // alone.
    std::unique_ptr<standin::Server> server = standin::Server::Start(options, &error);
    ASSERT_NE(server, nullptr) << error;
    testing::InProcessProvider p({.api_url = server->BaseURL(),
                                  .token = kKey,
                                  .terraform_version = c.terraform_version,
                                  .environment = c.environment});
    ASSERT_EQ(Summary(p.configure_diagnostics()), "");

    framework::ResourceData rule = p.NewResource(kRule, kRuleConfig, "");
    ASSERT_EQ(Summary(p.Create(kRule, rule)), "");
    // A read and a delete take a state and no configuration. The pieces join to {"id": "<the new
    // rule's ID>", "name": "web"}; the ID has to come from the create, so the order of these calls
    // is fixed.
    framework::ResourceData held =
        p.NewResource(kRule, "", R"({"id": ")" + rule.Id() + R"(", "name": "web"})");
    ASSERT_EQ(Summary(p.Read(kRule, held)), "");
    ASSERT_EQ(Summary(p.Delete(kRule, held)), "");
    framework::ResourceData group = p.NewResource(kGroup, kGroupConfig, "");
    ASSERT_EQ(Summary(p.Create(kGroup, group)), "");
    // The configuration is an empty object, since "" would make it null. This listing is the last
    // GET in the expected list, the one on the rules path without an ID.
    framework::ResourceData listing = p.NewDataSource("qz_gateway", "{}");
    ASSERT_EQ(Summary(p.ReadDataSource("qz_gateway", listing)), "");

    std::vector<std::string> seen;
    for (const standin::Server::RecordedRequest& request : server->Requests()) {
      seen.push_back(request.method + " " + request.path);
      // Looks at all headers of that name: with the first alone, a second User-Agent would go
      // unnoticed. The count is asserted before `first` is dereferenced, as it is the end iterator
      // when there is none.
      const auto [first, last] = request.headers.equal_range("User-Agent");
      ASSERT_EQ(std::distance(first, last), 1) << seen.back();
      EXPECT_EQ(first->second, c.want) << seen.back();
    }
    // Rules (each method), a compute group and the listing were all asked.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "POST /accounts/acct-1/slumberwatch/rules",
                        "GET /accounts/acct-1/slumberwatch/rules/" + rule.Id(),
                        "DELETE /accounts/acct-1/slumberwatch/rules/" + rule.Id(),
                        "POST /orgs/42/spotgroups",
                        "GET /accounts/acct-1/slumberwatch/rules",
                    }));
  }
}

TEST(UserAgentTest, AVariableHoldingAControlCharacterFailsTheConfigureStep) {
  const std::string want =
      "TF_APPEND_USER_AGENT holds a control character; requests carry its text in their "
      "User-Agent header, which cannot hold one";
  // These hold a tab, a line break that would begin another header, a NUL, a DEL and a trailing
  // newline. The NUL value needs its length, 5 for n, u, l, NUL and x: built from the literal
  // alone it would end at "nul" and hold no control character.
  const std::vector<std::string> values = {"a\tb", "ci\r\nX-Api-Key: other",
                                           std::string("nul\0x", 5), "del\x7f", "end\n"};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    testing::InProcessProvider p({.api_url = "https://api.invalid",
                                  .token = kKey,
                                  .environment = {{"TF_APPEND_USER_AGENT", value}}});
    ASSERT_EQ(p.configure_diagnostics().size(), 1u);
    EXPECT_EQ(p.configure_diagnostics().items().front().summary, want);
    // A refused variable must leave no configuration behind that operations could run with.
    EXPECT_FALSE(p.configured().has_value());
  }
  // Any other byte goes through as it is, non-ASCII text included.
  testing::InProcessProvider p({.api_url = "https://api.invalid",
                                .token = kKey,
                                .environment = {{"TF_APPEND_USER_AGENT", "équipe ~!"}}});
  // Must stop the test on an error, because the any_cast below throws on an empty std::any. The
  // text tries the edges of the allowed range: a space (20 hex), "~" (7E, just before DEL) and the
  // bytes of "é", which lie above 7F.
  ASSERT_EQ(Summary(p.configure_diagnostics()), "");
  EXPECT_EQ(std::any_cast<ProviderConfig>(p.configured()).user_agent,
            "Terraform/1.11.4 terraform-provider-marlock-rvo/" EXPECTED_PROVIDER_VERSION
            " équipe ~!");
}

}  // namespace
}  // namespace tf
