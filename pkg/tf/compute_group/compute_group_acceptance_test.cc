// qz_compute_group under a real Terraform against the in-process stand-in,
// which adds tags of its own and names the security groups, as the service
// does: create, no changes after apply and after a refresh, update in place,
// changes made outside Terraform, a group deleted outside Terraform, the
// cloud block rules, and fifty groups at once.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "pkg/tf/acceptance/provider_test.h"

namespace tf::acceptance {
namespace {

using json = nlohmann::json;

// Zones out of order, two security groups, a volume with an EBS block and
// one without, tags, and no scripts.
std::string GroupConfig(const std::string& name = "workers", int desired = 2) {
  // The name and the desired count are spliced in unescaped, so a name may carry Terraform syntax
  // such as ${count.index}. Other tests edit this text by searching for "  aws {", "  tags = {"
  // and "provider = marlock-rvo"; if the spacing here changes, find returns npos and their substr,
  // insert or replace call throws.
  return R"(
resource "qz_compute_group" "g" {
  provider = marlock-rvo

  name               = ")" +
         name + R"("
  cloud_provider     = "aws"
  account_identifier = 9
  cloud_account_id   = 3
  org_id             = 1
  region             = "us-east-1"
  vpc                = "vpc-1"
  platform           = "linux"
  stateful           = false
  enable_public_ip   = true
  instance_types     = ["m5.large", "c5.large"]

  capacity {
    min      = 1
    max      = 5
    desired  = )" +
         std::to_string(desired) + R"(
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
    note = "<a&b>"
  }
}
)";
}

// The provider configuration text that GroupConfig() must send, exactly.
constexpr char kProviderConfigText[] =
    R"({"image_id":"ami-1","subnets":{"us-east-1a":"subnet-a","us-east-1b":"subnet-b"},)"
    R"("key_name":"","target_group_id":"",)"
    R"("security_groups":[{"id":"sg-1","name":""},{"id":"sg-2","name":""}],)"
    R"("volumes":[{"device_name":"/dev/xvda","ebs":{"size":50,"delete_on_termination":true,)"
    R"("volume_type":"gp3"}},{"device_name":"/dev/xvdb","ebs":null}]})";

// The body that the create step expects for GroupConfig()'s defaults. The provider settings sit in
// it as one JSON string, so key order and spacing count inside kProviderConfigText. Set elements
// stand sorted: the configuration lists m5.large first, the request c5.large.
std::string SaveBody() {
  // nlohmann reads a braced list as an object when every element is a pair that starts with a
  // string, and as an array otherwise. So {{"name", "c5.large"}} is an object, two of those side
  // by side make an array, and the two zone names stay an array.
  json body = {
      {"spot_group",
       {{"id", ""},
        {"name", "workers"},
        {"org_id", "1"},
        {"cg_type", "cluster"},
        {"cloud_account_id", 3},
        {"machine_config",
         {{"region", "us-east-1"},
          {"availability_zones", {"us-east-1a", "us-east-1b"}},
          {"stateful", false},
          {"stateful_opts", {{"associate_public_ip", true}}},
          {"vpc", "vpc-1"},
          {"capacity", {{"max", 5}, {"min", 1}, {"desired", 2}, {"ondemand", 1}, {"spot", 1}}},
          {"instance_types", {{{"name", "c5.large"}}, {{"name", "m5.large"}}}},
          {"tags", {{"note", "<a&b>"}, {"team", "platform"}}},
          {"provider_config", kProviderConfigText},
          {"cloud_provider_name", ""},
          {"platform", {{"name", "Linux"}, {"value", "linux"}}},
          {"customer_user_data",
           {{"user_data", ""}, {"is_base_64", false}, {"interrupt_script", ""}}}}},
        {"current_state", nullptr}}}};
  return body.dump();
}

class ComputeGroupAcceptanceTest : public ProviderAcceptanceTest {
 protected:
  // Changes the stored group "cg-1" of organisation 1 behind Terraform.
  std::function<base::Status()> ChangeGroup(std::function<void(json&)> change) {
    // Returns a callable and changes nothing yet, so a step list can be built before "cg-1"
    // exists; the change happens when the step runs it as its pre_config.
    return ChangeOutsideTerraform("compute group", "1", "cg-1", std::move(change));
  }

  // A workdir for runs with command-line options the steps do not offer.
  std::unique_ptr<TerraformWorkdir> Workdir(const std::string& main_tf) {
    // Failures are recorded with EXPECT and answered with nullptr, because gtest's ASSERT macros
    // return no value and do not compile in a function that must return one. Callers therefore
    // check for nullptr with ASSERT_NE before they use the result.
    auto terraform = FindTerraform();
    EXPECT_TRUE(terraform.ok()) << terraform.status().message();
    if (!terraform.ok()) return nullptr;
    auto workdir = TerraformWorkdir::Create({.terraform = *terraform,
                                             .provider_address = ProviderAddress(),
                                             .provider_executable = ProviderExecutableUnderTest()});
    EXPECT_TRUE(workdir.ok()) << workdir.status().message();
    if (!workdir.ok()) return nullptr;
    base::Status written =
        (*workdir)->WriteConfig({{"provider.tf", ProviderConfig()}, {"main.tf", main_tf}});
    EXPECT_TRUE(written.ok()) << written.message();
    // The unique_ptr cannot be copied, so it is moved out of the StatusOr.
    return std::move(workdir).value();
  }

  // Runs a command that must end with `exit_code`; returns its result.
  CommandResult Expect(TerraformWorkdir& workdir, std::vector<std::string> args, int exit_code) {
    // `state list` takes neither option, `validate` no -input.
    if (args[0] != "state") args.push_back("-no-color");
    // The options go at the end of the command: {"plan"} runs as plan -no-color -input=false,
    // {"validate"} as validate -no-color. Without -input=false Terraform may stop to prompt for a
    // value. The arguments must not be empty, as args[0] is read unchecked.
    if (args[0] != "state" && args[0] != "validate") args.push_back("-input=false");
    CommandResult result = workdir.Run(args);
    // A wrong exit code is recorded without ending the test, and the caller still gets the result
    // for its own checks. The message carries the last 30 lines of each output, since a failing
    // provider often explains itself only there.
    EXPECT_EQ(result.exit_code, exit_code)
        << result.CommandLine() << "\n"
        << TailLines(result.stdout_text, 30) << TailLines(result.stderr_text, 30)
        << workdir.ProviderLogTail(result, 30) << workdir.SanitizerReports();
    return result;
  }

  // Counts over the requests recorded since the last ClearRequests(), so a test that never clears
  // them counts from its start. The tests pass an empty pattern to count whatever reached the
  // service.
  int CountRequests(const RequestPattern& pattern) {
    int n = 0;
    for (const auto& r : standin().Requests()) n += RequestMatches(r, pattern) ? 1 : 0;
    return n;
  }
};

// The steps share one state and one stored group, so their order matters: each starts from what
// the one before left behind. The two plan_only steps apply nothing, so changes made outside
// Terraform pile up until "put back by Terraform" applies the configuration again.
TEST_F(ComputeGroupAcceptanceTest, CreatesUpdatesSeesOutsideChangesAndDeletes) {
  const char* kAddress = "qz_compute_group.g";
  Run({.steps =
           {
               {.name = "create",
                .config = GroupConfig(),
                .refresh_only = true,
                .checks =
                    {
                        CheckAttr(kAddress, "id", "cg-1"),
                        CheckAttr(kAddress, "tags.%", "2"),
                        CheckAttr(kAddress, "aws.0.volume.#", "2"),
                        CheckAttr(kAddress, "scripts.#", "0"),
                        Requested({.method = "POST",
                                   .path = "/orgs/1/spotgroups",
                                   .query = "^accountIdentifier=$",
                                   .api_key = std::string(kApiKey),
                                   .body = SaveBody()}),
                    }},
               {.name = "update in place",
                .config = GroupConfig("renamed", 3),
                .refresh_only = true,
                .checks =
                    {
                        CheckAttr(kAddress, "id", "cg-1"),
                        CheckAttr(kAddress, "name", "renamed"),
                        Requested({.method = "POST",
                                   .path = "/orgs/1/spotgroups",
                                   .body = R"({"spot_group": {"id": "cg-1", "name": "renamed",
                                               "machine_config": {"capacity": {"desired": 3}}}})"}),
                        RequestedTimes({.method = "DELETE"}, 0),
                    }},
               {.name = "changed outside Terraform",
                .config = GroupConfig("renamed", 3),
                .pre_config = ChangeGroup([](json& g) {
                  // Changes three things at once: the name, the maximum capacity from 5 to 7, and
                  // a third instance type. The plan is expected to name one path for each.
                  g["name"] = "renamed outside";
                  g["machine_config"]["capacity"]["max"] = 7;
                  g["machine_config"]["instance_types"].push_back({{"name", "t3.large"}});
                }),
                .plan_only = true,
                .expect_changes = {"qz_compute_group.g.capacity",
                                   "qz_compute_group.g.instance_types", "qz_compute_group.g.name"}},
               {.name = "scripts added outside Terraform",
                .config = GroupConfig("renamed", 3),
                .pre_config = ChangeGroup([](json& g) {
                  // The configuration has no scripts block, so a stored script has to show up as a
                  // change to scripts. The three earlier paths are expected again because the
                  // previous step only planned.
                  g["machine_config"]["customer_user_data"]["user_data"] = "echo hi";
                }),
                .plan_only = true,
                .expect_changes = {"qz_compute_group.g.capacity",
                                   "qz_compute_group.g.instance_types", "qz_compute_group.g.name",
                                   "qz_compute_group.g.scripts"}},
               {.name = "put back by Terraform",
                .config = GroupConfig("renamed", 3),
                .refresh_only = true,
                .checks = {CheckAttr(kAddress, "name", "renamed")}},
               {.name = "removed from the configuration",
                .config = "",
                .checks =
                    {
                        Requested({.method = "GET", .path = "/orgs/1/spotgroups/cg-1"}),
                        Requested({.method = "DELETE",
                                   .path = "/orgs/1/spotgroups/cg-1",
                                   .query = "cloud_resources=true"}),
                    }},
           },
       .before_each_step = [this] {
         // Keeps each step's request checks to its own requests; otherwise the POST from "create"
         // would still be on record during "update in place".
         standin().ClearRequests();
         return base::Status::Ok();
       }});
}

TEST_F(ComputeGroupAcceptanceTest, CloudBlockRules) {
  // Cuts from the start of the aws block up to the tags, which leaves the rest of the resource as
  // it was. The same text then serves as the base for the azure case.
  const std::string without_aws = [] {
    std::string config = GroupConfig();
    size_t begin = config.find("  aws {");
    size_t end = config.find("  tags = {");
    return config.substr(0, begin) + config.substr(end);
  }();
  std::string azure_only = without_aws;
  azure_only.insert(azure_only.find("  tags = {"),
                    "  azure {\n    target_group_id = \"tg\"\n  }\n");
  const Step steps[] = {
      {.name = "neither aws nor azure",
       .config = without_aws,
       .expect_error = "Missing one of several arguments"},
      {.name = "azure only",
       .config = azure_only,
       .expect_error = "Azure provider is not implemented"},
  };
  // Each fails before anything reaches the service. The recorded requests
  // are cleared before every step, so each step runs as a case of its own
  // and is counted after it.
  for (const Step& step : steps) {
    // Both cases run through the same lines, so the step's name is what tells them apart in a
    // failure message.
    SCOPED_TRACE(step.name);
    Run({.steps = {step}});
    EXPECT_EQ(CountRequests({}), 0);
  }
}

// `terraform validate` knows no variable's value: an azure block made by a
// dynamic block over one may yet turn out to be anything, so validation
// passes it; the apply, with the value known, fails as a written azure
// block does.
TEST_F(ComputeGroupAcceptanceTest, AzureFromADynamicBlockIsJudgedAtApply) {
  std::string config = GroupConfig();
  const size_t begin = config.find("  aws {");
  const size_t end = config.find("  tags = {");
  // Inside a dynamic block the iterator takes the block's label, so azure.value is the current
  // element of var.azure. The variable has no default, so the apply must supply it; the list
  // ["tg"] yields one azure block with target_group_id "tg".
  config = config.substr(0, begin) +
           "  dynamic \"azure\" {\n"
           "    for_each = var.azure\n"
           "    content {\n"
           "      target_group_id = azure.value\n"
           "    }\n"
           "  }\n" +
           config.substr(end) + "\nvariable \"azure\" {\n  type = list(string)\n}\n";
  auto workdir = Workdir(config);
  ASSERT_NE(workdir, nullptr);

  CommandResult validated = Expect(*workdir, {"validate"}, 0);
  const std::string output = validated.stdout_text + validated.stderr_text;
  EXPECT_NE(output.find("Success! The configuration is valid"), std::string::npos) << output;
  // Warnings there are, of the development override alone.
  EXPECT_EQ(output.find("Error"), std::string::npos) << output;
  // These two searches rule out both messages of CheckCloudSettings: "Invalid cloud provider" and
  // "Azure provider is not implemented". The search is case-sensitive, so the lower-case azure of
  // the configuration would not match.
  EXPECT_EQ(output.find("cloud provider"), std::string::npos) << output;
  EXPECT_EQ(output.find("Azure"), std::string::npos) << output;

  CommandResult applied = Expect(*workdir, {"apply", "-auto-approve", "-var=azure=[\"tg\"]"}, 1);
  EXPECT_NE(applied.stderr_text.find("Azure provider is not implemented"), std::string::npos)
      << applied.stderr_text;
  // Even during the apply nothing is sent: BuildGroup fails on the cloud settings before Save
  // makes its client.
  EXPECT_EQ(CountRequests({}), 0);
  auto objects = ServiceObjects();
  ASSERT_TRUE(objects.ok());
  EXPECT_TRUE(objects->empty());
}

TEST_F(ComputeGroupAcceptanceTest, GroupDeletedOutsideTerraformIsDestroyedWithoutRefresh) {
  auto workdir = Workdir(GroupConfig());
  ASSERT_NE(workdir, nullptr);
  Expect(*workdir, {"apply", "-auto-approve"}, 0);

  // DeleteOutsideTerraform also returns a callable; the trailing parentheses run it at once, after
  // the apply has created the group.
  base::Status deleted = DeleteOutsideTerraform("compute group", "1", "cg-1")();
  ASSERT_TRUE(deleted.ok()) << deleted.message();

  // The refresh reports the service's error and keeps the resource.
  CommandResult plan = Expect(*workdir, {"plan"}, 1);
  EXPECT_NE(plan.stderr_text.find("Invalid ComputeGroup id: cg-1"), std::string::npos)
      << plan.stderr_text;
  CommandResult list = Expect(*workdir, {"state", "list"}, 0);
  EXPECT_EQ(list.stdout_text, "qz_compute_group.g\n");

  // The way out that the documentation gives.
  standin().ClearRequests();
  Expect(*workdir, {"destroy", "-refresh=false", "-auto-approve"}, 0);
  // With the refresh off, the one GET is the lookup that Delete itself makes. It finds no group,
  // which Delete takes as success, so no DELETE follows and Terraform drops the resource from its
  // state.
  EXPECT_EQ(CountRequests({.method = "GET", .path = "/orgs/1/spotgroups/cg-1"}), 1);
  EXPECT_EQ(CountRequests({.method = "DELETE"}), 0);
  EXPECT_EQ(Expect(*workdir, {"state", "list"}, 0).stdout_text, "");
}

TEST_F(ComputeGroupAcceptanceTest, FiftyGroupsInParallel) {
  std::string config = GroupConfig("group-${count.index}");
  // Replacing zero characters inserts the text in front of "provider", so the resource opens with
  // count = 50 and provider moves to a line of its own. Terraform then expands ${count.index} to
  // group-0 through group-49.
  config.replace(config.find("provider = marlock-rvo"), 0, "count    = 50\n  ");
  auto workdir = Workdir(config);
  ASSERT_NE(workdir, nullptr);
  Expect(*workdir, {"apply", "-auto-approve", "-parallelism=10"}, 0);
  auto objects = ServiceObjects();
  ASSERT_TRUE(objects.ok());
  EXPECT_EQ(objects->size(), 50u);
  // Exactly one save for each group: a repeated POST would raise the count above 50 even if the
  // service ended up with the right objects.
  EXPECT_EQ(CountRequests({.method = "POST", .path = "/orgs/1/spotgroups"}), 50);

  // With -detailed-exitcode a plan exits with 0 for no changes, 1 for an error and 2 for changes.
  // A plain plan exits with 0 in the first and last case alike, so it would not prove that the
  // fifty groups are stable.
  Expect(*workdir, {"plan", "-detailed-exitcode", "-parallelism=10"}, 0);

  Expect(*workdir, {"destroy", "-auto-approve", "-parallelism=10"}, 0);
  objects = ServiceObjects();
  ASSERT_TRUE(objects.ok());
  EXPECT_TRUE(objects->empty());
  EXPECT_EQ(CountRequests({.method = "DELETE"}), 50);
  EXPECT_EQ(Expect(*workdir, {"state", "list"}, 0).stdout_text, "");
}

}  // namespace
}  // namespace tf::acceptance
