/*
 * Pins the exact bytes that the settings writer produces and what the reader makes of such text.
 * One table of settings and expected texts drives two tests: the first compares the written bytes,
 * the second reads them back and writes them again. Two further tests feed the reader hand-written
 * JSON, for partial or unfamiliar members and for text that must be refused. Because the
 * comparison is byte for byte, a change in member order, spacing, escaping or defaults shows up as
 * a failure.
 */
#include "pkg/tf/compute_group/aws_settings_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tf {
namespace {

using client::AwsComputeGroupSettings;
using client::BlockDeviceMapping;
using client::EbsBlockDevice;
using client::SecurityGroup;

// The base of the cases below: just the image is set, so each expected text also shows how
// untouched members come out. The key name and target group appear as "", while the instance
// profile is left out.
AwsComputeGroupSettings Minimal() {
  AwsComputeGroupSettings settings;
  settings.ImageID = "ami-1";
  return settings;
}

struct WriteCase {
  const char* name;
  AwsComputeGroupSettings settings;
  std::string expected;
};

// Both table-driven tests call this, so a case added here is checked for its bytes and for its
// round trip.
std::vector<WriteCase> WriteCases() {
  std::vector<WriteCase> cases;

  cases.push_back({"NothingButTheImage", Minimal(),
                   R"({"image_id":"ami-1","subnets":{},"key_name":"","target_group_id":"",)"
                   R"("security_groups":null,"volumes":[]})"});

  AwsComputeGroupSettings full = Minimal();
  // Zones given out of order, one of them beyond ASCII: byte order puts
  // "us-east-1b" before "zé" and "Z" before both.
  full.Subnets = std::map<std::string, std::string>{
      {"zé", "subnet-3"}, {"us-east-1b", "subnet-2"}, {"Z", "subnet-1"}};
  full.KeyName = "ops";
  full.TargetGroupID = "tg-9";
  // The names are empty on purpose: "name":"" is still written for each group, unlike an empty
  // instance profile.
  full.SecurityGroups = std::vector<SecurityGroup>{{"sg-1", ""}, {"sg-2", ""}};
  full.InstanceProfileArn = "arn:aws:iam::1:instance-profile/web";
  // The first volume's false must survive the default of true; the second has no EBS settings and
  // so ends as "ebs":null.
  full.Volumes = std::vector<BlockDeviceMapping>{
      {"/dev/sda1", EbsBlockDevice{100, false, "gp3"}},
      {"/dev/sdb", std::nullopt},
  };
  cases.push_back(
      {"EveryMemberInOrder", full,
       R"({"image_id":"ami-1","subnets":{"Z":"subnet-1","us-east-1b":"subnet-2","zé":"subnet-3"},)"
       R"("key_name":"ops","target_group_id":"tg-9",)"
       R"("security_groups":[{"id":"sg-1","name":""},{"id":"sg-2","name":""}],)"
       R"("instance_profile_arn":"arn:aws:iam::1:instance-profile/web",)"
       R"("volumes":[{"device_name":"/dev/sda1","ebs":{"size":100,"delete_on_termination":false,)"
       R"("volume_type":"gp3"}},{"device_name":"/dev/sdb","ebs":null}]})"});

  // These collections are present but empty, where the first case has them absent. The expected
  // text is the same for both: subnets stay {}, volumes stay [], and the empty security groups
  // turn into null.
  AwsComputeGroupSettings filled_but_empty = Minimal();
  filled_but_empty.Subnets.emplace();
  filled_but_empty.SecurityGroups.emplace();
  filled_but_empty.Volumes.emplace();
  cases.push_back({"EmptyCollectionsKeepTheirWireForm", filled_but_empty,
                   R"({"image_id":"ami-1","subnets":{},"key_name":"","target_group_id":"",)"
                   R"("security_groups":null,"volumes":[]})"});

  // Three degrees of absence: EBS settings with nothing set take all three defaults, settings with
  // just a type keep "io1" and take the other two, and no EBS settings at all give null. The
  // missing device name becomes "" each time.
  AwsComputeGroupSettings sparse_volumes = Minimal();
  sparse_volumes.Volumes = std::vector<BlockDeviceMapping>{
      {std::nullopt, EbsBlockDevice{}},
      {std::nullopt, EbsBlockDevice{std::nullopt, std::nullopt, "io1"}},
      {std::nullopt, std::nullopt},
  };
  cases.push_back(
      {"VolumeMembersAlwaysPresent", sparse_volumes,
       R"({"image_id":"ami-1","subnets":{},"key_name":"","target_group_id":"",)"
       R"("security_groups":null,"volumes":[)"
       R"({"device_name":"","ebs":{"size":0,"delete_on_termination":true,"volume_type":""}},)"
       R"({"device_name":"","ebs":{"size":0,"delete_on_termination":true,"volume_type":"io1"}},)"
       R"({"device_name":"","ebs":null}]})"});

  AwsComputeGroupSettings escaped = Minimal();
  escaped.ImageID = "<ami>&\u2028\u2029\"\\\n";
  escaped.Subnets = std::map<std::string, std::string>{{"a<b", "x&y"}};
  cases.push_back(
      {"HtmlAndSeparatorsEscaped", escaped,
       R"({"image_id":"\u003cami\u003e\u0026\u2028\u2029\"\\\n","subnets":{"a\u003cb":"x\u0026y"},)"
       R"("key_name":"","target_group_id":"","security_groups":null,"volumes":[]})"});

  // Of the zeroes, only false differs from what a missing member becomes
  // (delete_on_termination defaults to true); the others are the defaults
  // themselves, so false is what tells "as given" from "defaulted".
  AwsComputeGroupSettings zero_size = Minimal();
  // An explicitly empty profile is treated like an unset one, so the expected text has no
  // "instance_profile_arn".
  zero_size.InstanceProfileArn = "";
  zero_size.Volumes = std::vector<BlockDeviceMapping>{{"", EbsBlockDevice{0, false, ""}}};
  cases.push_back(
      {"ExplicitZeroesAsGiven", zero_size,
       R"({"image_id":"ami-1","subnets":{},"key_name":"","target_group_id":"",)"
       R"("security_groups":null,)"
       R"("volumes":[{"device_name":"","ebs":{"size":0,"delete_on_termination":false,"volume_type":""}}]})"});
  return cases;
}

TEST(AwsSettingsTextTest, WritesTheWireFormByteForByte) {
  for (const WriteCase& c : WriteCases()) {
    SCOPED_TRACE(c.name);
    auto text = WriteAwsSettingsText(c.settings);
    // Stops the test before a failed result is dereferenced; a mere mismatch below lets the
    // remaining cases run.
    ASSERT_TRUE(text.ok()) << text.status().message();
    EXPECT_EQ(*text, c.expected);
  }
}

TEST(AwsSettingsTextTest, ReadingBackGivesTheWrittenSettings) {
  for (const WriteCase& c : WriteCases()) {
    SCOPED_TRACE(c.name);
    auto text = WriteAwsSettingsText(c.settings);
    ASSERT_TRUE(text.ok());
    auto read = ReadAwsSettingsText(*text);
    ASSERT_TRUE(read.ok()) << read.status().message();
    // Texts are compared rather than settings, since writing normalises: absent subnets were
    // written as {}, so the settings read back may differ from the case's own. Writing them again
    // must still change nothing.
    auto again = WriteAwsSettingsText(*read);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *text);
  }
}

TEST(AwsSettingsTextTest, ReadIgnoresUnknownMembersAndKeepsMissingOnesEmpty) {
  // Unknown members sit at three depths: beside the image, inside a security group and inside an
  // EBS object. Skipping them must not disturb their known neighbours, such as the size of 8 next
  // to "iops".
  auto read = ReadAwsSettingsText(
      R"({"image_id":"ami-7","placement":{"tenancy":"dedicated"},"spot_price":"0.2",)"
      R"("security_groups":[{"id":"sg-1","name":"web","vpc_id":"vpc-1"}],)"
      R"("volumes":[{"device_name":"/dev/xvda","ebs":{"size":8,"iops":3000}},{"ebs":null}]})");
  ASSERT_TRUE(read.ok()) << read.status().message();
  EXPECT_EQ(read->ImageID, "ami-7");
  // Absent here, although the writer would turn the same settings into {}: its defaults are not
  // applied on reading.
  EXPECT_FALSE(read->Subnets.has_value());
  EXPECT_EQ(read->KeyName, "");
  EXPECT_EQ(read->InstanceProfileArn, "");
  ASSERT_TRUE(read->SecurityGroups.has_value());
  EXPECT_EQ(*read->SecurityGroups, (std::vector<SecurityGroup>{{"sg-1", "web"}}));
  ASSERT_TRUE(read->Volumes.has_value());
  ASSERT_EQ(read->Volumes->size(), 2u);
  // What the text leaves out stays absent, so the reader can tell it from
  // a zero the service wrote.
  EXPECT_EQ((*read->Volumes)[0],
            (BlockDeviceMapping{"/dev/xvda", EbsBlockDevice{8, std::nullopt, std::nullopt}}));
  // A null "ebs" and a missing "device_name" both read as no value.
  EXPECT_EQ((*read->Volumes)[1], (BlockDeviceMapping{std::nullopt, std::nullopt}));
}

// Covers text that ends too early (empty, blank or cut off, with one shared message), a wrong
// first character, extra text after a complete value, and a value of the wrong type. The whole
// message is compared, so both the prefix and the decoder's wording are fixed.
TEST(AwsSettingsTextTest, BadTextFailsWithTheDecodersMessage) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "Failed to unmarshal provider config. unexpected end of JSON input"},
      {"   ", "Failed to unmarshal provider config. unexpected end of JSON input"},
      {R"({"image_id":"ami-1")",
       "Failed to unmarshal provider config. unexpected end of JSON input"},
      {"<html>",
       "Failed to unmarshal provider config. invalid character '<' looking for beginning "
       "of value"},
      {R"({"image_id":"a"} x)",
       "Failed to unmarshal provider config. invalid character 'x' after "
       "top-level value"},
      {R"({"image_id":7})",
       "Failed to unmarshal provider config. json: cannot unmarshal number 7 into "
       "field AwsComputeGroupSettings.image_id of type string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = ReadAwsSettingsText(c.text);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.status().message(), c.message);
  }
}

}  // namespace
}  // namespace tf
