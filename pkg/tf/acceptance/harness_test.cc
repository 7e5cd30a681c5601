// The harness must fail when Terraform or the service disagree with a step,
// with a message that shows why. These cases break on purpose and check the
// failure report; most use Terraform's built-in terraform_data, so that they
// do not depend on any resource of the provider.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  base::Status status = RunCase(
      {.steps = {{.config = kStable,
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

}  // namespace
}  // namespace tf::acceptance
