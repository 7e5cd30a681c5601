// CountedObjects: a configuration of many rules and compute groups made with
// `count`, for acceptance tests that need many writes in flight at once.
// Each object is valid and distinct (its name and a tag or a name carry the
// count index), and all of them live in the harness's account and in
// organisation 1.
#ifndef PKG_TF_ACCEPTANCE_COUNTED_OBJECTS_H_
#define PKG_TF_ACCEPTANCE_COUNTED_OBJECTS_H_

#include <string>

namespace tf::acceptance {

// `rules` rules (marlock-rvo_slumberwatch_rule.r) and `groups` compute groups
// (qz_compute_group.g); a count of 0 leaves that resource out.
inline std::string CountedObjects(int rules, int groups) {
  std::string config;
  if (rules > 0) {
    config += R"(
resource "marlock-rvo_slumberwatch_rule" "r" {
  count            = )" +
              std::to_string(rules) +
              R"(
  name             = "rule-${count.index}"
  kind             = "instance"
  cloud_account_id = "ca-1"
  filter {
    tag {
      key   = "team"
      value = "t${count.index}"
    }
  }
}
)";
  }
  if (groups > 0) {
    config += R"(
resource "qz_compute_group" "g" {
  provider           = marlock-rvo
  count              = )" +
              std::to_string(groups) +
              R"(
  name               = "group-${count.index}"
  cloud_provider     = "aws"
  account_identifier = 9
  cloud_account_id   = 3
  org_id             = 1
  region             = "us-east-1"
  vpc                = "vpc-1"
  platform           = "linux"
  instance_types     = ["m5.large"]
  stateful           = false
  enable_public_ip   = true
  aws {
    ami             = "ami-1"
    security_groups = ["sg-1"]
    subnets = {
      "us-east-1a" = "subnet-a"
    }
  }
  capacity {
    min      = 1
    max      = 3
    desired  = 1
    ondemand = 1
    spot     = 0
  }
}
)";
  }
  return config;
}

}  // namespace tf::acceptance

#endif  // PKG_TF_ACCEPTANCE_COUNTED_OBJECTS_H_
