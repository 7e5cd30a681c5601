// The harness must fail when Terraform or the service disagree with a step,
// with a message that shows why. These cases break on purpose and check the
// failure report; most use Terraform's built-in terraform_data, so that they
// do not depend on any resource of the provider.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "pkg/tf/acceptance/provider_test.h"

namespace tf::acceptance {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

using HarnessTest = ProviderAcceptanceTest;

// An input that differs at every plan: a perpetual diff.
constexpr char kPerpetualDiff[] = R"(
resource "terraform_data" "drift" {
  input = timestamp()
}
)";

constexpr char kStable[] = R"(
resource "terraform_data" "stable" {
  input = "first"
}
output "seen" {
  value = terraform_data.stable.output
}
)";

TEST_F(HarnessTest, NoChangesExpectedButThePlanChangesFailsShowingTheChange) {
  base::Status status = RunCase({.steps = {{.name = "perpetual", .config = kPerpetualDiff}}});
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(status.message(),
              AllOf(HasSubstr("step 1 of 1 (perpetual): the plan after apply should show no "
                              "changes, but it shows:\n  terraform_data.drift.input\n"
                              "  terraform_data.drift.output\n"),
                    HasSubstr("command: terraform plan "), HasSubstr("exit code: 2"),
                    // Terraform's own rendering of the planned change.
                    HasSubstr("~ input  = \""), HasSubstr("-> (known after apply)"),
                    HasSubstr("--- provider log ---")));
}

TEST_F(HarnessTest, ExpectedChangesMustMatchExactly) {
  // The same perpetual diff passes when the step expects exactly it.
  EXPECT_TRUE(RunCase({.steps = {{.config = kPerpetualDiff,
                                  .expect_changes = {"terraform_data.drift.output",
                                                     "terraform_data.drift.input"}}}})
                  .ok());
  // One attribute short is a failure that lists both sides.
  base::Status status = RunCase(
      {.steps = {{.config = kPerpetualDiff, .expect_changes = {"terraform_data.drift.input"}}}});
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(status.message(),
              HasSubstr("should show exactly these changes:\n  terraform_data.drift.input\n"
                        "but it shows:\n  terraform_data.drift.input\n"
                        "  terraform_data.drift.output\n"));
}

TEST_F(HarnessTest, StateChecksFailWithTheStateShown) {
  base::Status status =
      RunCase({.steps = {{.config = kStable,
                          .checks = {CheckAttr("terraform_data.stable", "input", "second"),
                                     CheckOutput("seen", "first"),
                                     CheckAttr("terraform_data.missing", "input", "x")}}}});
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(status.message(),
              AllOf(HasSubstr("checks after apply failed:\n"
                              "  terraform_data.stable input: expected \"second\", got \"first\"\n"
                              "  the state has no terraform_data.missing (it has: "
                              "terraform_data.stable)\n"),
                    HasSubstr("  input = first\n")));
  EXPECT_THAT(status.message(), Not(HasSubstr("output seen")));
}

constexpr char kGuarded[] = R"(
variable "allow" {
  default = false
}
resource "terraform_data" "guarded" {
  input = "x"
  lifecycle {
    precondition {
      condition     = var.allow
      error_message = "guard says no"
    }
  }
}
)";

TEST_F(HarnessTest, ExpectedErrorsMatchOnlyTheirSummary) {
  struct Case {
    const char* config;
    const char* pattern;
    std::string failure;  // empty: the case passes
  } cases[] = {
      {kGuarded, "precondition failed", ""},
      // The detail is not the summary.
      {kGuarded, "guard says no",
       "apply failed, but with no error summary matching /guard says no/; the errors were:\n"
       "  Resource precondition failed\n"},
      {kStable, "anything", "apply succeeded, but an error matching /anything/ was expected"},
  };
  for (const Case& c : cases) {
    base::Status status = RunCase({.steps = {{.config = c.config, .expect_error = c.pattern}}});
    if (c.failure.empty()) {
      EXPECT_TRUE(status.ok()) << status.message();
    } else {
      EXPECT_THAT(status.message(), HasSubstr(c.failure)) << c.pattern;
    }
  }
}

TEST_F(HarnessTest, UnexpectedApplyFailureShowsTerraformsError) {
  base::Status status = RunCase({.steps = {{.name = "guarded", .config = kGuarded}}});
  EXPECT_THAT(status.message(),
              AllOf(HasSubstr("step 1 of 1 (guarded): apply failed\n"
                              "  command: terraform apply -input=false -auto-approve -json\n"
                              "  exit code: 1\n"),
                    HasSubstr("Error: Resource precondition failed\n  guard says no")));
  // Nothing was created, so there was nothing to destroy.
  EXPECT_THAT(status.message(), Not(HasSubstr("destroy")));
}

constexpr char kListing[] = R"(
data "qz_gateway" "all" {
  provider = marlock-rvo
}
)";

TEST_F(HarnessTest, RequestChecksListTheStepsRequests) {
  base::Status status =
      RunCase({.steps = {{.config = kListing,
                          .checks = {Requested({.method = "GET",
                                                .path = "/accounts/acct-1/slumberwatch/rules",
                                                .api_key = std::string(kApiKey)}),
                                     Requested({.method = "DELETE"}),
                                     RequestedTimes({.method = "GET"}, 0)}}}});
  EXPECT_THAT(status.message(),
              AllOf(HasSubstr("  expected a request DELETE any path, got 0; the step's requests "
                              "were:\n    GET /accounts/acct-1/slumberwatch/rules"),
                    HasSubstr("(key \"acceptance-key\")"),
                    HasSubstr("  expected 0 request(s) GET any path, got ")));
  EXPECT_THAT(status.message(), Not(HasSubstr("expected a request GET")));
}

TEST_F(HarnessTest, DestroyCheckFindsWhatTheServiceStillHolds) {
  int64_t last_id = 0;
  auto add_rule = [&](standin::Server& server) {
    std::string error;
    last_id = server.AddRule(kAccount, R"({"name": "stray"})", &error);
    EXPECT_GT(last_id, 0) << error;
  };
  // Made by the run without Terraform knowing: a leftover, as a provider
  // that loses track of what it created would leave.
  auto leftover = [&]() -> base::Status {
    add_rule(standin());
    return base::Status::Ok();
  };
  const std::string kHeader =
      "destroy: after destroy the service still holds what the test created:";

  // Made outside Terraform on purpose: not the test's leftover.
  base::Status status =
      RunCase({.steps = {{.config = kListing, .pre_config = OutsideTerraform(add_rule)}}});
  EXPECT_TRUE(status.ok()) << status.message();

  status = RunCase({.steps = {{.config = kListing, .pre_config = leftover}}});
  EXPECT_EQ(status.message(),
            kHeader + "\n  rule " + std::to_string(last_id) + " in account acct-1");

  // A change outside Terraform in a later step does not excuse what was
  // left before it.
  int64_t first_leftover = 0;
  status = RunCase({.steps = {{.config = kListing,
                               .pre_config = [&]() -> base::Status {
                                 add_rule(standin());
                                 first_leftover = last_id;
                                 return base::Status::Ok();
                               }},
                              {.config = kListing, .pre_config = OutsideTerraform(add_rule)}}});
  EXPECT_EQ(status.message(),
            kHeader + "\n  rule " + std::to_string(first_leftover) + " in account acct-1");
}

TEST_F(HarnessTest, OtherProvidersAreNotDownloaded) {
  // With a filesystem mirror `init` runs, and must find nothing but the
  // provider under test instead of asking the registry.
  base::Status status =
      RunCase({.steps = {{.config = R"(
terraform {
  required_providers {
    null = { source = "hashicorp/null" }
  }
}
)"}}},
              {.install = ProviderInstall::kFilesystemMirror, .provider_block = false});
  EXPECT_THAT(status.message(),
              AllOf(HasSubstr("step 1 of 1: `init` failed"),
                    HasSubstr("registry.terraform.io/hashicorp/null was not found\nin any of "
                              "the search locations")));
}

TEST_F(HarnessTest, SanitizerReportsOfTheProviderFailTheTest) {
  auto terraform = FindTerraform();
  ASSERT_TRUE(terraform.ok());
  auto workdir = TerraformWorkdir::Create({.terraform = *terraform,
                                           .provider_address = ProviderAddress(),
                                           .provider_executable = ProviderExecutableUnderTest(),
                                           .provider_version = "0.0.0"});
  ASSERT_TRUE(workdir.ok()) << workdir.status().message();
  std::string report_path = (*workdir)->root() + "/sanitizer/report.4242";
  TestCase test_case{.steps = {{.config = kStable, .pre_config = [&]() -> base::Status {
                                  // Where ASAN_OPTIONS' log_path sends a provider's report.
                                  FILE* f = std::fopen(report_path.c_str(), "w");
                                  if (f == nullptr)
                                    return base::Status::Error("cannot write the report");
                                  std::fputs("ERROR: AddressSanitizer: heap-use-after-free\n", f);
                                  std::fclose(f);
                                  return base::Status::Ok();
                                }}}};
  base::Status status = RunTestCase(test_case, **workdir);
  EXPECT_THAT(status.message(), AllOf(HasSubstr("the provider process reported sanitizer errors:\n"
                                                "=== report.4242\n"
                                                "ERROR: AddressSanitizer: heap-use-after-free")));
}

}  // namespace
}  // namespace tf::acceptance
