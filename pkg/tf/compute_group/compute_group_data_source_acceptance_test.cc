// The compute group data source with the real Terraform: a group made by the
// resource type in one step is read in the next by a configuration that
// names it only by organisation and id; the data source then holds every
// attribute the resource holds, with the same values, but
// `account_identifier`, which the service never keeps. Also a group the
// service does not know.
#include <gtest/gtest.h>

#include <string>

#include "pkg/tf/acceptance/provider_test.h"

namespace tf::acceptance {
namespace {

// Two volumes, one without EBS settings, scripts and tags, so that no part
// of the group is empty; every argument is set, since a resource's state
// holds null where the configuration leaves one out and the service's
// answer holds the zero value.
constexpr char kGroup[] = R"(
resource "qz_compute_group" "g" {
  provider = marlock-rvo

  name               = "ds-workers"
  cloud_provider     = "aws"
  account_identifier = 9
  cloud_account_id   = 3
  org_id             = 1
  region             = "us-east-1"
  vpc                = "vpc-1"
  platform           = "windows"
  stateful           = true
  enable_public_ip   = false
  instance_types     = ["m5.large", "c5.large"]

  capacity {
    min      = 1
    max      = 5
    desired  = 2
    ondemand = 1
    spot     = 1
  }

  scripts {
    userdata         = "echo hello"
    interrupt_script = "echo bye"
  }

  aws {
    ami                  = "ami-1"
    key_name             = "ops"
    target_group_id      = "tg-1"
    instance_profile_arn = "arn:aws:iam::123456789012:instance-profile/ops"
    security_groups      = ["sg-2", "sg-1"]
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
        size                  = 50
        volume_type           = "gp3"
        delete_on_termination = false
      }
    }
  }

  tags = {
    team = "platform"
  }
}
)";

constexpr char kLookup[] = R"(
data "qz_compute_group" "g" {
  provider = marlock-rvo
  org_id   = 1
  id       = "cg-1"
}
)";

using ComputeGroupDataSourceAcceptanceTest = ProviderAcceptanceTest;

TEST_F(ComputeGroupDataSourceAcceptanceTest, ReadsEveryAttributeOfAGroupMadeElsewhere) {
  Run({.steps = {
           {.name = "made by the resource type",
            .config = kGroup,
            .checks = {CheckAttr("qz_compute_group.g", "id", "cg-1")}},
           {.name = "read by organisation and id",
            .config = std::string(kGroup) + kLookup,
            .refresh_only = true,
            .checks =
                {
                    CheckSameAttributes("qz_compute_group.g", "data.qz_compute_group.g",
                                        {"account_identifier"}),
                    // The comparison above covers these; they show it has
                    // something to compare.
                    CheckAttr("data.qz_compute_group.g", "aws.0.volume.#", "2"),
                    CheckAttr("data.qz_compute_group.g", "scripts.0.userdata", "echo hello"),
                    CheckAttr("data.qz_compute_group.g", "tags.team", "platform"),
                    Requested({.method = "GET", .path = "/orgs/1/spotgroups/cg-1"}),
                    RequestedTimes({.method = "POST"}, 0),
                    RequestedTimes({.method = "DELETE"}, 0),
                }},
       }});
}

// A group with every optional argument left out, refreshed beside the data
// source: a template over an unset AWS string of the data source reads ""
// rather than failing on a null value. (The resource keeps the nulls of its
// configuration there, so the two are compared only where it sets them.)
constexpr char kBareGroup[] = R"(
resource "qz_compute_group" "g" {
  provider = marlock-rvo

  name               = "ds-bare"
  cloud_provider     = "aws"
  account_identifier = 9
  cloud_account_id   = 3
  org_id             = 1
  region             = "us-east-1"
  vpc                = "vpc-1"
  platform           = "linux"
  stateful           = false
  enable_public_ip   = false
  instance_types     = ["m5.large"]

  capacity {
    min      = 0
    max      = 1
    desired  = 0
    ondemand = 0
    spot     = 0
  }

  aws {
    ami             = "ami-1"
    security_groups = ["sg-1"]
    subnets = {
      "us-east-1a" = "subnet-a"
    }
  }
}
)";

constexpr char kTemplates[] = R"(
output "key_name" {
  value = "[${data.qz_compute_group.g.aws[0].key_name}]"
}
output "instance_profile_arn" {
  value = "[${data.qz_compute_group.g.aws[0].instance_profile_arn}]"
}
output "target_group_id" {
  value = "[${data.qz_compute_group.g.aws[0].target_group_id}]"
}
output "cloud_provider" {
  value = "[${data.qz_compute_group.g.cloud_provider}]"
}
)";

TEST_F(ComputeGroupDataSourceAcceptanceTest, AGroupWithEveryOptionalLeftOutReadsAsTheResource) {
  Run({.steps = {
           {.name = "made by the resource type", .config = kBareGroup},
           {.name = "read beside the refreshed resource",
            .config = std::string(kBareGroup) + kLookup + kTemplates,
            .refresh_only = true,
            .checks =
                {
                    CheckAttr("data.qz_compute_group.g", "aws.0.key_name", ""),
                    CheckAttr("data.qz_compute_group.g", "aws.0.instance_profile_arn", ""),
                    CheckAttr("data.qz_compute_group.g", "aws.0.target_group_id", ""),
                    CheckAttr("data.qz_compute_group.g", "aws.0.ami", "ami-1"),
                    CheckAttr("data.qz_compute_group.g", "tags.%", "0"),
                    CheckAttr("data.qz_compute_group.g", "scripts.#", "0"),
                    CheckOutput("key_name", "[]"),
                    CheckOutput("instance_profile_arn", "[]"),
                    CheckOutput("target_group_id", "[]"),
                    CheckOutput("cloud_provider", "[aws]"),
                }},
       }});
}

TEST_F(ComputeGroupDataSourceAcceptanceTest, AGroupTheServiceDoesNotKnowFailsNamingIt) {
  Run({.steps = {{.config = R"(data "qz_compute_group" "g" {
                                 provider = marlock-rvo
                                 org_id   = 1
                                 id       = "cg-404"
                               })",
                  .expect_error = "no compute group cg-404 in org 1"}}});
}

}  // namespace
}  // namespace tf::acceptance
