// What a Terraform user expects of the provider as a whole, run by the real
// Terraform: settings from the environment, a token Terraform never shows,
// a description on everything the schema has, and configuration errors
// reported by `terraform validate` instead of half-way through an apply.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "pkg/tf/acceptance/provider_test.h"

namespace tf::acceptance {
namespace {

using json = nlohmann::json;

constexpr char kRuleAddress[] = "marlock-rvo_slumberwatch_rule.r";

// Borrows JSON's escaping for an HCL string, which suits quotes and backslashes. A "${" passes
// through unchanged and Terraform would read it as a template, so `text` must not hold one.
std::string Quote(const std::string& text) { return json(text).dump(); }

// required_providers and a provider block with `body`.
std::string ProviderBlock(const std::string& body) {
  // `body` goes in as it is, so a body that is not empty has to end with a newline; otherwise the
  // closing brace would land on the line of its last attribute.
  return "terraform {\n  required_providers {\n    marlock-rvo = {\n      source = " +
         Quote(ProviderAddress()) + "\n    }\n  }\n}\n\nprovider \"marlock-rvo\" {\n" + body +
         "}\n";
}

// A rule that validates as it stands. Its label is the one kRuleAddress names, and it ends without
// a newline, so text put after it has to begin with one.
constexpr char kRule[] = R"(resource "marlock-rvo_slumberwatch_rule" "r" {
  name             = "env"
  kind             = "database"
  cloud_account_id = "ca-1"
  database {
    id     = "db-1"
    region = "eu-west-1"
  }
})";

class SettingsAcceptanceTest : public ProviderAcceptanceTest {
 protected:
  // All three variables unset: an empty variable counts as unset, and this
  // keeps the developer's own environment out of the test.
  std::map<std::string, std::string> NoVariables() const {
    return {{"MARLOCK_RVO_TOKEN", ""},
            {"MARLOCK_RVO_API_URL", ""},
            {"MARLOCK_RVO_ACCOUNT_IDENTIFIER", ""}};
  }

  RequestPattern RuleSave() const {
    return {.method = "POST",
            .path = "/accounts/acct-1/slumberwatch/rules",
            .api_key = std::string(kApiKey)};
  }

  // A working directory holding `files`; nullptr (and a test failure) when
  // it cannot be made.
  std::unique_ptr<TerraformWorkdir> Workdir(const std::map<std::string, std::string>& files) {
    auto workdir = NewWorkdir();
    if (!workdir.ok()) {
      // ADD_FAILURE records the failure but does not end the test, so callers have to check for
      // null before they use the directory.
      ADD_FAILURE() << workdir.status().message();
      return nullptr;
    }
    base::Status written = (*workdir)->WriteConfig(files);
    if (!written.ok()) {
      ADD_FAILURE() << written.message();
      return nullptr;
    }
    return std::move(workdir).value();
  }
};

TEST_F(SettingsAcceptanceTest, AnEmptyProviderBlockTakesEverySettingFromTheEnvironment) {
  std::map<std::string, std::string> env = {{"MARLOCK_RVO_TOKEN", kApiKey},
                                            {"MARLOCK_RVO_API_URL", standin().BaseURL()},
                                            {"MARLOCK_RVO_ACCOUNT_IDENTIFIER", kAccount}};
  // The block in provider.tf sets nothing, which leaves the variables as the only source. The
  // option provider_block = false keeps the harness from adding a block of its own beside it.
  Run({.steps = {{.config = kRule,
                  .refresh_only = true,
                  .checks = {CheckAttr(kRuleAddress, "name", "env"), Requested(RuleSave())}}},
       .files = {{"provider.tf", ProviderBlock("")}},
       .env = env},
      {.provider_block = false});
}

TEST_F(SettingsAcceptanceTest, TheBlockWinsOverTheEnvironment) {
  // Variables that would fail every request if they were used.
  std::map<std::string, std::string> env = {{"MARLOCK_RVO_TOKEN", "not-the-key"},
                                            {"MARLOCK_RVO_API_URL", "http://127.0.0.1:1"},
                                            {"MARLOCK_RVO_ACCOUNT_IDENTIFIER", "other-account"}};
  // With no files given, the provider block is the harness's own. A save that matches RuleSave
  // cannot have come from these variables, as the key, the address and the account would all
  // differ.
  Run({.steps = {{.config = kRule, .checks = {Requested(RuleSave())}}}, .env = env});
}

TEST_F(SettingsAcceptanceTest, NoTokenAnywhereFailsBeforeAnyRequest) {
  // The block gives the URL and the account, so the token is the one setting missing and the only
  // error to expect.
  Run({.steps = {{.config = kRule,
                  .expect_error = "^token is not set: set token in the provider block or "
                                  "MARLOCK_RVO_TOKEN in the environment$"}},
       .files = {{"provider.tf",
                  ProviderBlock("  api_url = " + Quote(standin().BaseURL()) +
                                "\n  account_identifier = " + Quote(kAccount) + "\n")}},
       .env = NoVariables(),
       .check_destroy = [this]() -> base::Status {
         // A single recorded request, even a read, fails the test: the missing token has to be
         // noticed while the provider is being configured.
         if (standin().Requests().empty()) return base::Status::Ok();
         return base::Status::Error("the provider sent a request without a token");
       }},
      {.provider_block = false});
}

// Every attribute and nested block of `block` (at `path`) without a
// description, by dotted path.
void FindUndescribed(const json& block, const std::string& path, std::vector<std::string>* out) {
  // value() returns "" for a missing key, so a block with no description and one with an empty
  // description are both reported.
  if (block.value("description", "").empty()) out->push_back(path + " (the block)");
  // Kept in a named variable because items() only refers to the object it is called on; looping
  // over the items of a temporary would read an object already destroyed.
  const json attributes = block.value("attributes", json::object());
  for (const auto& [name, attribute] : attributes.items()) {
    if (attribute.value("description", "").empty()) out->push_back(path + "." + name);
  }
  const json nested_blocks = block.value("block_types", json::object());
  for (const auto& [name, nested] : nested_blocks.items()) {
    // The path grows by one name at each level: an undescribed `region` inside the rule's
    // `database` block is reported as marlock-rvo_slumberwatch_rule.database.region.
    FindUndescribed(nested.at("block"), path + "." + name, out);
  }
}

TEST_F(SettingsAcceptanceTest, TheSchemaHidesTheTokenAndDescribesEverything) {
  auto workdir = Workdir({{"provider.tf", ProviderConfig()}});
  ASSERT_NE(workdir, nullptr);
  CommandResult result = workdir->Run({"providers", "schema", "-json"}, {}, NoVariables());
  ASSERT_EQ(result.exit_code, 0) << result.stdout_text << result.stderr_text;
  // With exceptions turned off, text that is not JSON gives a discarded value, so the next check
  // can fail with Terraform's output in the message.
  const json schemas = json::parse(result.stdout_text, nullptr, false);
  ASSERT_FALSE(schemas.is_discarded()) << result.stdout_text;
  const json& provider = schemas.at("provider_schemas").at(ProviderAddress());

  const json& attributes = provider.at("provider").at("block").at("attributes");
  for (const auto& [name, attribute] : attributes.items()) {
    // An attribute without a "sensitive" key counts as not sensitive, so this fails both for a
    // token left open and for another attribute hidden by mistake.
    EXPECT_EQ(attribute.value("sensitive", false), name == "token") << name;
  }

  // Gathered over the provider block, the resource types and the data sources, so that one failure
  // lists every gap at once.
  std::vector<std::string> undescribed;
  FindUndescribed(provider.at("provider").at("block"), "provider", &undescribed);
  for (const char* kind : {"resource_schemas", "data_source_schemas"}) {
    // Without this check, an empty registry would pass, as the loop below would have nothing to
    // look at.
    ASSERT_FALSE(provider.at(kind).empty()) << kind;
    for (const auto& [type, schema] : provider.at(kind).items()) {
      FindUndescribed(schema.at("block"), type, &undescribed);
    }
  }
  EXPECT_TRUE(undescribed.empty()) << ::testing::PrintToString(undescribed);
}

// What `terraform validate -json` reports: for each error, its summary and
// the line of configuration that Terraform shows with it.
std::vector<std::pair<std::string, std::string>> ValidationErrors(const CommandResult& result) {
  std::vector<std::pair<std::string, std::string>> errors;
  const json report = json::parse(result.stdout_text, nullptr, false);
  // Output that is not JSON becomes one made-up error holding the raw text: a case that expects no
  // errors then fails, and one that expects a message shows what Terraform printed instead.
  if (report.is_discarded()) return {{"(not JSON) " + result.stdout_text, result.stderr_text}};
  for (const json& d : report.value("diagnostics", json::array())) {
    // Warnings are left out, so they neither fail a good configuration nor add to the count of
    // errors.
    if (d.value("severity", "") != "error") continue;
    const json snippet = d.value("snippet", json::object());
    errors.emplace_back(d.value("summary", ""), snippet.value("code", ""));
  }
  return errors;
}

// Supplies the name and the cloud account, leaving the kind and its blocks to `body`. Two rules in
// one configuration need different labels, since Terraform tells resources apart by type and
// label.
std::string RuleOf(const std::string& body, const std::string& label = "r") {
  return "resource \"marlock-rvo_slumberwatch_rule\" \"" + label +
         "\" {\n  name = \"n\"\n  cloud_account_id = \"ca-1\"\n" + body + "\n}\n";
}

// The group names its provider because Terraform otherwise derives one from the type's first word,
// here "qz", which is not this provider's name. `clouds` is placed just before the closing brace
// and has to end with a newline.
std::string GroupOf(const std::string& clouds) {
  return R"(resource "qz_compute_group" "g" {
  provider           = marlock-rvo
  name               = "workers"
  cloud_provider     = "azure"
  instance_types     = ["m5.large"]
  vpc                = "vpc-1"
  platform           = "linux"
  stateful           = false
  enable_public_ip   = true
  cloud_account_id   = 3
  account_identifier = 9
  org_id             = 42
  region             = "us-east-1"
  capacity {
    min      = 1
    max      = 2
    desired  = 1
    ondemand = 1
    spot     = 0
  }
)" + clouds +
         "}\n";
}

TEST_F(SettingsAcceptanceTest, ValidateReportsWhatTheCreateWouldRefuse) {
  struct Case {
    const char* name;
    std::string config;
    std::string want;  // "" for a configuration that must validate
    // The line Terraform shows with the error: the attribute's, or the
    // resource's for a block that is missing.
    std::string line;
  };
  // The same text as the first line RuleOf writes for its default label; the two have to change
  // together, because the cases look for it in what Terraform shows.
  const std::string kRuleLine = "resource \"marlock-rvo_slumberwatch_rule\" \"r\" {";
  // Each refused case breaks one rule and satisfies those checked before it. "clusters" alone
  // stops at the filter text; with a scaling_group that has only a name it gets past that and
  // stops at the capacity, shown with the scaling_group line because a missing attribute has no
  // line of its own.
  const Case cases[] = {
      {"unknown kind", RuleOf("kind = \"vm\""),
       "invalid rule kind. supported kinds are instance, clusters, containers and database",
       "kind = \"vm\""},
      {"instance without filter", RuleOf("kind = \"instance\""),
       "filter text cannot be empty for instance based rules", kRuleLine},
      {"clusters without scaling group", RuleOf("kind = \"clusters\""),
       "filter text cannot be empty for scaling group based rules", kRuleLine},
      {"clusters without capacity",
       RuleOf("kind = \"clusters\"\n  scaling_group {\n    name = \"asg\"\n  }"),
       "capacity is mandatory", "scaling_group {"},
      {"containers without a block", RuleOf("kind = \"containers\""),
       "container configuration is required", kRuleLine},
      {"blank cluster",
       RuleOf("kind = \"containers\"\n  container {\n    cluster = \" \"\n    service = \"s\"\n"
              "    region = \"r\"\n  }"),
       "cluster arn is required", "cluster = \" \""},
      {"database without a block", RuleOf("kind = \"database\""),
       "database configuration is required", kRuleLine},
      {"blank database region",
       RuleOf("kind = \"database\"\n  database {\n    id = \"d\"\n    region = \"\"\n  }"),
       "region of database is required", "region = \"\""},
      {"custom domain providers without route53",
       RuleOf("kind = \"database\"\n  database {\n    id = \"d\"\n    region = \"r\"\n  }\n"
              "  custom_domain_providers {}"),
       "custom_domain_providers needs a route53 block with a hosted_zone_id",
       "custom_domain_providers {}"},
      {"azure alone", GroupOf("  azure {\n    target_group_id = \"t\"\n  }\n"),
       // The error names the azure block, but Terraform shows it with the
       // resource's first line.
       "Azure provider is not implemented", "resource \"qz_compute_group\" \"g\" {"},
      {"a good rule", kRule, "", ""},
      // Not known at validation: checked when known, at plan or apply.
      {"a kind from a variable",
       "variable \"kind\" {\n  type = string\n}\n" + RuleOf("kind = var.kind"), "", ""},
  };
  auto workdir = Workdir({{"provider.tf", ProviderConfig()}});
  ASSERT_NE(workdir, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One directory serves all cases: main.tf is written anew each time, so the resources of the
    // case before are gone when validate runs.
    ASSERT_TRUE(
        workdir->WriteConfig({{"provider.tf", ProviderConfig()}, {"main.tf", c.config}}).ok());
    CommandResult result = workdir->Run({"validate", "-json", "-no-color"}, {}, NoVariables());
    auto errors = ValidationErrors(result);
    if (c.want.empty()) {
      EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    } else {
      // Exactly one error: the lines below read errors[0], and a second complaint about the same
      // mistake would fail the case as well.
      ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
      EXPECT_EQ(errors[0].first, c.want);
      // Searched for, not compared, because the code shown can carry its indentation, as with the
      // cluster attribute inside its container block.
      EXPECT_NE(errors[0].second.find(c.line), std::string::npos)
          << "shown with: " << errors[0].second;
    }
    // The exit status is checked apart from the report, since scripts go by it: 0 for a valid
    // configuration, 1 for a refused one.
    EXPECT_EQ(result.exit_code, c.want.empty() ? 0 : 1) << result.stderr_text;
  }
  // Validation has to do without the service, so not one of the cases may have sent a request.
  EXPECT_TRUE(standin().Requests().empty());
}

// The counterpart of the "blank cluster" case: there the text is known to be blank and is refused,
// here the reference has no value yet and has to pass. The label "c" keeps this rule apart from
// the "r" in kRule.
TEST_F(SettingsAcceptanceTest, AValueKnownOnlyAtApplyIsLetThroughThePlan) {
  // The cluster is another rule's id: unknown until that rule is made, so
  // the plan must not take it for a blank one.
  const std::string config = std::string(kRule) + "\n" +
                             RuleOf(R"(kind = "containers"
  container {
    cluster = marlock-rvo_slumberwatch_rule.r.id
    service = "s"
    region  = "r"
  })",
                                    "c");
  // The step ends with the plan, which must list both rules as creates; a check that took the
  // unknown cluster for an empty one would fail before that list exists.
  Run({.steps = {{.config = config,
                  .plan_only = true,
                  .expect_changes = {"marlock-rvo_slumberwatch_rule.c: create",
                                     "marlock-rvo_slumberwatch_rule.r: create"}}}});
}

}  // namespace
}  // namespace tf::acceptance
