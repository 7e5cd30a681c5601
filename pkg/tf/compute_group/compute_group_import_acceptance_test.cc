// Importing qz_compute_group with the real Terraform, by `terraform import`
// and by an `import` block with generated configuration. The service never
// learns account_identifier, so the first plan after an import shows that
// one attribute and nothing else; the ids that must fail leave the state and
// the service untouched. The organisation comes from an input variable, as
// users write it: the import commands evaluate the configuration with the
// case's variables (or environment), like the apply.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "pkg/tf/acceptance/import_steps.h"
#include "pkg/tf/acceptance/provider_test.h"

namespace tf::acceptance {
namespace {

constexpr char kAddress[] = "qz_compute_group.g";

// Zones out of order, two security groups, a volume with an EBS block and
// one without, tags, and no scripts.
constexpr char kGroupConfig[] = R"(
resource "qz_compute_group" "g" {
  provider = marlock-rvo

  name               = "workers"
  cloud_provider     = "aws"
  account_identifier = 9
  cloud_account_id   = 3
  org_id             = var.org_id
  region             = "us-east-1"
  vpc                = "vpc-1"
  platform           = "linux"
  stateful           = false
  enable_public_ip   = true
  instance_types     = ["m5.large", "c5.large"]

  capacity {
    min      = 1
    max      = 5
    desired  = 2
    ondemand = 1
    spot     = 1
  }

  aws {
    ami             = "ami-1"
    security_groups = ["sg-2", "sg-1"]
    subnets = {
      "us-east-1b" = "subnet-b"
      "us-east-1a" = "subnet-a"
    }

    volume {
      device_name = "/dev/xvdb"
    }

    volume {
      device_name = "/dev/xvda"
      ebs {
        size        = 50
        volume_type = "gp3"
      }
    }
  }

  tags = {
    team = "platform"
  }
}
)";

// Declared beside every step's configuration; without a value every command
// fails.
constexpr char kVariables[] = R"(
variable "org_id" {
  type = number
}
)";

constexpr char kImportBlock[] = R"(
import {
  provider = marlock-rvo
  to       = qz_compute_group.g
  id       = "1/cg-1"
}
)";

// What the user adds to the generated configuration: the one value the
// service cannot give back.
std::string FillInAccountIdentifier(std::string generated) {
  static const std::regex kUnset(R"(account_identifier(\s*)=\s*null)");
  return std::regex_replace(generated, kUnset, "account_identifier$1= 9");
}

using ComputeGroupImportAcceptanceTest = ProviderAcceptanceTest;

TEST_F(ComputeGroupImportAcceptanceTest, ImportsByCommandAndByBlockThenPlansNoChanges) {
  standin::Server& server = standin();
  std::string generated;
  Run({.steps =
           {
               {.name = "create",
                .config = kGroupConfig,
                .checks = {CheckAttr(kAddress, "id", "cg-1")}},
               {.name = "terraform import",
                .config = kGroupConfig,
                .before_apply = [&](StepCommands& commands) -> base::Status {
                  base::Status imported =
                      ForgetAndImport(kAddress, [] { return "1/cg-1"; },
                                      {std::string(kAddress) + ".account_identifier"})(commands);
                  if (!imported.ok()) return imported;
                  return NothingButReads(server);
                },
                .refresh_only = true,
                .checks = {CheckAttr(kAddress, "id", "cg-1"),
                           CheckAttr(kAddress, "cloud_provider", "aws"),
                           CheckAttr(kAddress, "account_identifier", "9"),
                           // Only the update of account_identifier, sending the
                           // same group again.
                           RequestedTimes({.method = "POST"}, 1)}},
               {.name = "import block with generated configuration",
                .config = kImportBlock,
                .before_apply =
                    ForgetAndGenerateConfig(kAddress, FillInAccountIdentifier, &generated),
                .checks = {CheckAttr(kAddress, "id", "cg-1"),
                           CheckAttr(kAddress, "account_identifier", "9"),
                           RequestedTimes({.method = "POST"}, 1),
                           RequestedTimes({.method = "DELETE"}, 0)}},
               // The import steps above each sent the one save that writes
               // account_identifier, which the service never returns; after
               // them the state is what the configuration says, so applying it
               // again saves nothing and deletes nothing.
               {.name = "the written configuration again",
                .config = kGroupConfig,
                .checks = {RequestedTimes({.method = "POST"}, 0),
                           RequestedTimes({.method = "DELETE"}, 0)}},
           },
       .files = {{"variables.tf", kVariables}},
       .vars = {{"org_id", "1"}}});
  // Terraform wrote the attribute it could not fill for the user to set.
  EXPECT_TRUE(std::regex_search(generated, std::regex(R"(account_identifier\s*=\s*null)")))
      << generated;
}

TEST_F(ComputeGroupImportAcceptanceTest, BadIdsFailAtOnceAndLeaveNothing) {
  standin::Server& server = standin();
  std::vector<RefusedImport> bad_ids = {
      {"cg-1",
       R"(invalid compute group id "cg-1": expected <org_id>/<group id>, such as 42/cg-abc)"},
      {"one/cg-1",
       R"(invalid compute group id "one/cg-1": expected <org_id>/<group id>, such as 42/cg-abc)"},
      {"1/", R"(invalid compute group id "1/": expected <org_id>/<group id>, such as 42/cg-abc)"},
      {"1/cg-404", "no compute group cg-404 in org 1"},
  };
  Run({.steps =
           {
               {.name = "terraform import",
                .config = kGroupConfig,
                .before_apply = ImportsFail(kAddress, std::move(bad_ids), &server),
                .plan_only = true,
                .expect_changes = {std::string(kAddress) + ": create"}},
               {.name = "import block",
                .config = std::string(kGroupConfig) + R"(
import {
  provider = marlock-rvo
  to       = qz_compute_group.g
  id       = "cg-1"
}
)",
                .expect_error = "invalid compute group id \"cg-1\""},
           },
       .files = {{"variables.tf", kVariables}},
       // The same value through the environment, as a shell would give it.
       .env = {{"TF_VAR_org_id", "1"}}});
}

}  // namespace
}  // namespace tf::acceptance
