// Acceptance test cases: steps of Terraform configuration run by the real
// `terraform` executable, each followed by the checks that HashiCorp's SDK
// acceptance tests make, and a destroy at the end.
//
// For one step, in order:
//   1. `pre_config` runs (for example to change the service behind
//      Terraform's back); an error fails the step.
//   2. The configuration directory gets the case's `files` and the step's
//      `config` (as main.tf); with a filesystem mirror, `terraform init`
//      runs before the first step and before each step with `init`.
//   3. `before_apply` runs in the workdir (for commands of its own, such
//      as `terraform import`, which get the step's variables and
//      environment as the runner's own commands do); an error fails the
//      step.
//      plan_only: `terraform plan` must plan exactly `expect_changes`;
//      nothing is applied and the step ends here.
//   4. `terraform apply`. With `expect_error` set it must fail with an
//      error whose summary matches that pattern, and the step ends there;
//      otherwise it must succeed.
//   5. `checks` run on the state (`terraform show -json`).
//   6. `terraform plan -detailed-exitcode` must plan exactly
//      `expect_changes` (by default: nothing, exit code 0).
//   7. refresh_only: `terraform apply -refresh-only`, then the same plan
//      check again.
// After the last step (or the first failing one) `terraform destroy` runs
// with the configuration of the last step that applied, the state must
// hold no managed resource, and `check_destroy` runs.
//
// A failure's message names the step, the command and its exit code, and
// shows the tail of Terraform's output and of the provider's log (and any
// sanitizer report of the provider process).
//
// Nothing here knows the provider's service: provider_test.h adds the
// stand-in, the provider block and request checks.
//
// Thread-safety: a case runs on one thread; distinct cases (each with its
// own workdir) may run in parallel.
#ifndef PKG_TF_ACCEPTANCE_TEST_CASE_H_
#define PKG_TF_ACCEPTANCE_TEST_CASE_H_

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"
#include "pkg/tf/acceptance/state.h"
#include "pkg/tf/acceptance/terraform_workdir.h"

namespace tf::acceptance {

// The case's workdir as the commands of one step see it: Run carries the
// case's variables and environment with the step's on top, as every command
// of the runner does, so that a hook's command evaluates the configuration
// as the apply will.
class StepCommands {
 public:
  StepCommands(TerraformWorkdir& workdir, std::map<std::string, std::string> vars,
               std::map<std::string, std::string> env)
      : workdir_(workdir), vars_(std::move(vars)), env_(std::move(env)) {}

  CommandResult Run(const std::vector<std::string>& args) const {
    return workdir_.Run(args, vars_, env_);
  }
  TerraformWorkdir& workdir() const { return workdir_; }
  const std::map<std::string, std::string>& vars() const { return vars_; }
  const std::map<std::string, std::string>& env() const { return env_; }

 private:
  TerraformWorkdir& workdir_;
  std::map<std::string, std::string> vars_;
  std::map<std::string, std::string> env_;
};

// Steps and cases are written with designated initializers that name only
// what they need: every member has an initializer, so the rest are left
// out without a warning.
struct Step {
  // Shown in failure messages; "step N" when empty.
  std::string name{};
  // The step's configuration (written as main.tf).
  std::string config{};
  // Input variables of this step (TF_VAR_name), on top of the case's.
  std::map<std::string, std::string> vars{};
  // Environment variables of this step's commands and so of the provider
  // processes they start, on top of the case's.
  std::map<std::string, std::string> env{};
  // Runs before anything else of the step.
  std::function<base::Status()> pre_config{};
  // Run `terraform init` before this step (filesystem mirror only), for a
  // configuration that adds a module or a provider.
  bool init = false;
  // Runs after the configuration is written (and init), before the apply
  // or the plan, with the workdir the case runs in.
  std::function<base::Status(StepCommands&)> before_apply{};
  // Plan instead of apply, and check only the planned changes.
  bool plan_only = false;
  // ECMAScript pattern that an error summary of the apply must contain
  // (std::regex_search); empty: the apply must succeed.
  std::string expect_error{};
  // The changes that the plan after apply (or the plan of a plan_only
  // step) must show, exactly, in the notation of PlannedChanges()
  // ("qz_x.y.name", "qz_x.y: replace", "output.names"...); empty: none.
  std::vector<std::string> expect_changes{};
  // After the plan check, apply -refresh-only and check the plan again.
  bool refresh_only = false;
  // Checks on the state after the apply.
  std::vector<StateCheck> checks{};
};

struct TestCase {
  std::vector<Step> steps{};
  // Files written beside every step's main.tf (name -> text), such as the
  // provider block.
  std::map<std::string, std::string> files{};
  // Input variables of every step.
  std::map<std::string, std::string> vars{};
  // Environment variables of every step's commands (see Step::env).
  std::map<std::string, std::string> env{};
  // Runs before each step's pre_config (for example to clear recorded
  // requests, so that the step's checks see only its own).
  std::function<base::Status()> before_each_step{};
  // Runs after the final destroy: the service must hold nothing that the
  // test created.
  std::function<base::Status()> check_destroy{};
};

// Runs `test_case` in `workdir`; an error's text is the failure report
// (every failure: of a step, then of the destroy and its checks).
base::Status RunTestCase(const TestCase& test_case, TerraformWorkdir& workdir);

}  // namespace tf::acceptance

#endif  // PKG_TF_ACCEPTANCE_TEST_CASE_H_
