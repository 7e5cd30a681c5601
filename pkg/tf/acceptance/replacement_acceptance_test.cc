// Replacement in the real Terraform: a test-only provider
// (framework/tf5server/testing/replacing_provider_plugin.cc) whose
// `replacing_site` marks `zone` and `placement`'s `region` as requiring
// replacement. A change of either must plan "must be replaced" and apply as
// a delete followed by a create; other changes stay updates in place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pkg/tf/acceptance/terraform_workdir.h"
#include "pkg/tf/acceptance/test_case.h"
#include "testsupport/temp_dir.h"

namespace tf::acceptance {
namespace {

// Used both as the working directory's provider address and as the `source` in provider.tf; the
// two must name the same provider, so both are built from this constant.
constexpr char kAddress[] = "example.com/test/replacing";

// Every configuration keeps the address replacing_site.s, so Terraform sees one resource changing
// from step to step instead of unrelated ones. The arguments go into the HCL unescaped: a quote, a
// backslash or `${` in one would change the configuration's meaning.
std::string Site(const std::string& zone, const std::string& name, const std::string& region,
                 const std::string& note) {
  return "resource \"replacing_site\" \"s\" {\n  zone = \"" + zone + "\"\n  name = \"" + name +
         "\"\n  placement {\n    region = \"" + region + "\"\n    note   = \"" + note +
         "\"\n  }\n}\n";
}

// A file that cannot be opened gives an empty list, so a provider that recorded nothing shows up
// as a failed comparison in the callers.
std::vector<std::string> JournalLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "  " + line + "\n";
  return out;
}

// A check that the provider's journal holds exactly `want`.
StateCheck JournalIs(std::string path, std::vector<std::string> want) {
  // The file is read when the check runs, not when the step list is built. The whole history is
  // compared, in order, so an extra operation, or a create that comes before its delete, fails the
  // step even if the final state looks right.
  return [path = std::move(path), want = std::move(want)](const State&) -> base::Status {
    std::vector<std::string> got = JournalLines(path);
    if (got == want) return base::Status::Ok();
    return base::Status::Error("the provider's operations were\n" + Joined(got) + "expected\n" +
                               Joined(want));
  };
}

// A before_apply hook: `terraform plan` must print every one of `texts`.
std::function<base::Status(StepCommands&)> PlanPrints(std::vector<std::string> texts) {
  return [texts = std::move(texts)](StepCommands& commands) -> base::Status {
    // Without -no-color, escape codes could split the texts searched for below; -input=false makes
    // Terraform fail instead of waiting at a prompt. A plain `plan` exits with 0 whether or not it
    // finds changes, so any other code means that the plan itself failed.
    CommandResult plan = commands.Run({"plan", "-no-color", "-input=false"});
    if (plan.exit_code != 0) {
      return base::Status::Error(plan.CommandLine() + " exited with " +
                                 std::to_string(plan.exit_code) + ":\n" +
                                 TailLines(plan.stdout_text + plan.stderr_text, 40));
    }
    for (const std::string& text : texts) {
      // The match is exact, spaces included. Terraform pads attribute names to line up the equals
      // signs; `zone` and `region` can be sought with a single space because no attribute that
      // Site writes beside them is longer.
      if (plan.stdout_text.find(text) == std::string::npos) {
        return base::Status::Error("the plan does not say \"" + text + "\":\n" +
                                   TailLines(plan.stdout_text, 40));
      }
    }
    return base::Status::Ok();
  };
}

TEST(ReplacementAcceptanceTest, AMarkedChangeReplacesAndOthersUpdateInPlace) {
  auto terraform = FindTerraform();
  if (!terraform.ok()) {
    const char* ci = std::getenv("CI");
    // On a developer's machine a missing terraform only skips the test, but in CI a skip would
    // hide that nothing ran. FAIL and GTEST_SKIP both return from the test, so `*terraform` below
    // is reached only with a value.
    if (ci != nullptr && std::string(ci) == "true") {
      FAIL() << "CI requires terraform for the acceptance tests: " << terraform.status().message();
    }
    GTEST_SKIP() << "acceptance test skipped: " << terraform.status().message();
  }
  WorkdirOptions options;
  options.terraform = *terraform;
  options.provider_address = kAddress;
  options.provider_executable = REPLACING_PROVIDER;
  options.provider_version = "0.0.1";
  auto workdir = TerraformWorkdir::Create(options);
  ASSERT_TRUE(workdir.ok()) << workdir.status().message();

  testsupport::TempDir dir("replacing");
  const std::string journal = dir.File("journal");
  const std::string address = "replacing_site.s";

  TestCase test_case;
  // Terraform takes the local name `replacing` from the part of `replacing_site` before the
  // underscore. Without this entry it would look for that name in the default hashicorp namespace.
  test_case.files.emplace("provider.tf", std::string("terraform {\n  required_providers {\n"
                                                     "    replacing = {\n      source = \"") +
                                             kAddress + "\"\n    }\n  }\n}\n");
  // The provider process gets the journal's path through Terraform's environment, and the checks
  // below read the same file.
  test_case.env.emplace("REPLACING_JOURNAL", journal);
  // The steps build on each other and cannot be reordered alone: each expected journal repeats the
  // earlier lines and adds its own. The id shows whether the object was replaced: site-1 survives
  // the rename, the zone change gives site-2, the region change site-3, and the note change keeps
  // site-3. That last update is journalled as "name api -> api" because the line carries the name,
  // not the note, so the note is checked in the state instead.
  test_case.steps = {
      {.name = "create",
       .config = Site("a", "web", "eu", "first"),
       .checks = {CheckAttr(address, "id", "site-1"),
                  JournalIs(journal, {"create site-1 zone=a"})}},
      {.name = "an unmarked attribute updates in place, seeing its prior value",
       .config = Site("a", "api", "eu", "first"),
       .before_apply = PlanPrints({"# replacing_site.s will be updated in-place"}),
       .checks = {CheckAttr(address, "id", "site-1"), CheckAttr(address, "name", "api"),
                  JournalIs(journal, {"create site-1 zone=a", "update site-1 name web -> api"})}},
      {.name = "a marked attribute replaces",
       .config = Site("b", "api", "eu", "first"),
       .before_apply = PlanPrints(
           {"# replacing_site.s must be replaced", "~ zone = \"a\" -> \"b\" # forces replacement"}),
       .checks = {CheckAttr(address, "id", "site-2"), CheckAttr(address, "zone", "b"),
                  JournalIs(journal, {"create site-1 zone=a", "update site-1 name web -> api",
                                      "delete site-1", "create site-2 zone=b"})}},
      {.name = "a marked attribute of a nested block replaces",
       .config = Site("b", "api", "us", "first"),
       .before_apply = PlanPrints({"# replacing_site.s must be replaced",
                                   "~ region = \"eu\" -> \"us\" # forces replacement"}),
       .checks = {CheckAttr(address, "id", "site-3"),
                  CheckAttr(address, "placement.0.region", "us"),
                  JournalIs(journal, {"create site-1 zone=a", "update site-1 name web -> api",
                                      "delete site-1", "create site-2 zone=b", "delete site-2",
                                      "create site-3 zone=b"})}},
      {.name = "an unmarked attribute of a nested block updates in place",
       .config = Site("b", "api", "us", "second"),
       .before_apply = PlanPrints({"# replacing_site.s will be updated in-place"}),
       .checks = {CheckAttr(address, "id", "site-3"),
                  CheckAttr(address, "placement.0.note", "second"),
                  JournalIs(journal, {"create site-1 zone=a", "update site-1 name web -> api",
                                      "delete site-1", "create site-2 zone=b", "delete site-2",
                                      "create site-3 zone=b", "update site-3 name api -> api"})}},
  };
  // Only the last line counts, since the earlier deletes belong to the replacements. The empty
  // test must come first: back() on an empty vector is undefined.
  test_case.check_destroy = [journal]() -> base::Status {
    std::vector<std::string> lines = JournalLines(journal);
    if (!lines.empty() && lines.back() == "delete site-3") return base::Status::Ok();
    return base::Status::Error("the destroy did not delete site-3; the operations were\n" +
                               Joined(lines));
  };

  base::Status status = RunTestCase(test_case, **workdir);
  if (!status.ok()) {
    const char* keep = std::getenv("TF_ACC_KEEP_WORKDIR");
    // Unset, empty and "0" all mean not to keep the directory; any other value keeps it. This has
    // to happen before `workdir` goes out of scope at the end of the test.
    if (keep != nullptr && *keep != '\0' && std::string(keep) != "0") (*workdir)->KeepOnExit();
  }
  EXPECT_TRUE(status.ok()) << status.message();
}

}  // namespace
}  // namespace tf::acceptance
