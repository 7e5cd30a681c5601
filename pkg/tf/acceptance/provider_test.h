// Acceptance tests of the marlock-rvo provider: a real `terraform` runs the
// provider executable under test against an in-process stand-in of the
// service. Steps and checks are those of test_case.h; this fixture adds the
// stand-in, the provider block, checks of the requests the stand-in
// recorded, and a destroy check that the service holds nothing the test
// created.
//
// Writing a test:
//
//   #include "pkg/tf/acceptance/provider_test.h"
//
//   namespace tf::acceptance {
//   namespace {
//
//   using ComputeGroupAcceptanceTest = ProviderAcceptanceTest;
//
//   TEST_F(ComputeGroupAcceptanceTest, CreatesUpdatesAndDeletes) {
//     Run({.steps = {
//         {.name = "create",
//          .config = R"(resource "qz_compute_group" "g" {
//                         provider = marlock-rvo
//                         name     = "web"
//                       })",
//          .refresh_only = true,
//          .checks = {CheckAttr("qz_compute_group.g", "name", "web"),
//                     CheckAttrSet("qz_compute_group.g", "id"),
//                     Requested({.method = "POST", .path = "/orgs/1/spotgroups",
//                                .body = R"({"spot_group": {"name": "web"}})"})}},
//         {.name = "rename in place",
//          .config = ...,
//          .checks = {RequestedTimes({.method = "DELETE"}, 0)}},
//         {.name = "changed behind Terraform's back",
//          .config = ...,
//          .pre_config = ChangeOutsideTerraform("compute group", "1", "cg-1",
//                                               [](nlohmann::json& g) { g["name"] = "x"; }),
//          ...},
//         {.name = "deleted behind Terraform's back",
//          .config = ...,
//          .pre_config = DeleteOutsideTerraform("compute group", "1", "cg-1"),
//          ...},
//         {.name = "bad input", .config = ..., .expect_error = "must be"},
//     }});
//   }
//
//   }  // namespace
//   }  // namespace tf::acceptance
//
// and in CMake: provider_acceptance_test(NAME source.cc...), which links this
// library, builds the provider executable first and labels the tests
// `acceptance` (run them with `scripts/test.sh acceptance`).
//
// Every step's directory holds provider.tf (ProviderConfig(): the
// required_providers entry and the provider block with the stand-in's URL,
// key and account) beside the step's main.tf, so a step's configuration is
// only its resources; types whose names do not start with "marlock-rvo_"
// need `provider = marlock-rvo`. A configuration with its own provider block
// (such as a directory of examples/) sets RunOptions::provider_block to
// false and reads the variables `token`, `api_url` and
// `account_identifier`, which every step gets (a step's `vars` may change
// them).
//
// The executable under test is the one built with the test (so an ASan
// build's tests run the ASan provider, whose sanitizer reports fail the
// test), or the one that PROVIDER_EXECUTABLE_UNDER_TEST names. Terraform is
// TF_ACC_TERRAFORM or `terraform` on the PATH; without it the tests are
// skipped (with CI=true they fail). TF_ACC_KEEP_WORKDIR=1 keeps the working
// directory of a failed test and names it in the failure.
//
// Thread-safety: as a GoogleTest fixture, on the test's thread; the stand-in
// itself may be used from any thread.
#ifndef PKG_TF_ACCEPTANCE_PROVIDER_TEST_H_
#define PKG_TF_ACCEPTANCE_PROVIDER_TEST_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "base/status.h"
#include "pkg/tf/acceptance/state.h"
#include "pkg/tf/acceptance/terraform_workdir.h"
#include "pkg/tf/acceptance/test_case.h"
#include "standin/standin_server.h"

namespace tf::acceptance {

// The provider executable that the acceptance tests run.
std::string ProviderExecutableUnderTest();
// The provider's source address, "HOST/NAMESPACE/marlock-rvo".
std::string ProviderAddress();

// Which recorded requests a check counts. Empty members match anything.
struct RequestPattern {
  std::string method{};  // exactly, e.g. "POST"
  // ECMAScript pattern for the whole raw path, e.g. "/accounts/acct-1/slumberwatch/rules/\\d+".
  std::string path{};
  // ECMAScript pattern searched in the raw query (without "?").
  std::string query{};
  // The X-Api-Key header must be exactly this ("" matches an absent one).
  std::optional<std::string> api_key{};
  // JSON that the body must contain: every member given, with an equal
  // value (objects compared the same way, member by member; other values,
  // arrays included, exactly).
  std::string body{};
};

struct RunOptions {
  ProviderInstall install = ProviderInstall::kDevOverride;
  // Write provider.tf with ProviderConfig() beside every step.
  bool provider_block = true;
};

class ProviderAcceptanceTest : public ::testing::Test {
 protected:
  static constexpr char kApiKey[] = "acceptance-key";
  static constexpr char kAccount[] = "acct-1";

  // Skips the test without terraform (fails it with CI=true), then starts
  // this test's stand-in.
  void SetUp() override;

  standin::Server& standin() { return *standin_; }
  // The stand-in's options, which SetUp then gives this test's key; a
  // fixture overrides this to start it otherwise (a round-trip delay, say).
  virtual standin::Options StandinOptions() const { return {}; }

  // required_providers and the provider block for this test's stand-in.
  std::string ProviderConfig() const;

  // Runs the case and reports its failure, if any, as a test failure.
  void Run(TestCase test_case, RunOptions options = {});
  // Runs the case and returns its failure report instead (for tests that
  // check the harness's own messages).
  base::Status RunCase(TestCase test_case, RunOptions options = {});

  // A working directory for the provider under test, for tests that run
  // terraform commands other than a case's (validate, providers schema).
  base::StatusOr<std::unique_ptr<TerraformWorkdir>> NewWorkdir(RunOptions options = {}) const;

  // A step check: at least one request that the stand-in recorded during
  // the step (since its apply started) matches.
  StateCheck Requested(RequestPattern pattern);
  // A step check: exactly `times` recorded requests match (0: none does).
  StateCheck RequestedTimes(RequestPattern pattern, int times);

  // A pre_config hook that changes the stand-in outside Terraform; what it
  // adds does not count as made by the test in the destroy check.
  std::function<base::Status()> OutsideTerraform(std::function<void(standin::Server&)> change);
  // pre_config hooks (or, called at once, steps of a test of its own) that
  // change or delete one object in the stand-in as someone using the
  // service's API outside Terraform would. `entity` is the stand-in's name
  // of the kind ("compute group", "rule"), `scope` the organisation or
  // account the object lives in. ChangeOutsideTerraform gives `change` the
  // stored record and saves what it leaves there as a save of that id
  // through the API does. Either fails, saying which object and why, when
  // there is no such object or the service refuses.
  std::function<base::Status()> ChangeOutsideTerraform(
      std::string entity, std::string scope, std::string id,
      std::function<void(nlohmann::json& record)> change);
  std::function<base::Status()> DeleteOutsideTerraform(std::string entity, std::string scope,
                                                       std::string id);

  // What the service holds, one line per object of every kind the stand-in
  // serves: "rule 12 in account acct-1", "compute group cg-1 in
  // organisation 1".
  base::StatusOr<std::set<std::string>> ServiceObjects() const;

 private:
  base::Status CheckServiceHoldsNothingNew() const;
  // Runs `change` on the stand-in; what it adds does not count as made by
  // the test.
  std::function<base::Status()> Outside(std::function<base::Status(standin::Server&)> change);

  std::string terraform_;
  std::unique_ptr<standin::Server> standin_;
  // Objects not made through Terraform by this test.
  std::set<std::string> preexisting_;
};

// Whether one recorded request matches `pattern`.
bool RequestMatches(const standin::Server::RecordedRequest& request, const RequestPattern& pattern);

}  // namespace tf::acceptance

#endif  // PKG_TF_ACCEPTANCE_PROVIDER_TEST_H_
