/*
 * Checks ComputeGroupController's mapping in both directions without sending a request. The
 * building tests turn JSON configurations into ResourceData, run BuildGroup and compare the record
 * or its JSON text. The writing tests start from a record, run WriteGroup over an existing state
 * and compare the attributes that result. Two further tests join the directions: one feeds a built
 * record back and expects an unchanged state, the other alters it first and expects the changes to
 * arrive. Each table case works on its own copy of the base data with its own fixture, so cases do
 * not depend on their order.
 */
#include "pkg/tf/compute_group/compute_group_controller.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/sdk/testing/resource_data.h"
#include "pkg/client/json_codec.h"
#include "pkg/tf/compute_group/aws_settings_text.h"
#include "pkg/tf/compute_group/compute_group_resource.h"

namespace tf {
namespace {

using client::ComputeGroup;
using framework::Block;
using framework::ResourceData;
using framework::Value;
using framework::testing::NewResourceData;
using framework::testing::ObjectFromJson;
using json = nlohmann::ordered_json;

// The resource's schema with the framework's `id`, as operations see it.
Block GroupSchema() { return framework::WithIdAttribute(ComputeGroupResource().schema); }

// A configuration with every required argument, AWS settings given out of
// order, a volume with an EBS block and one without, and no scripts or tags.
json BaseConfig() {
  // org_id is a number here but decimal text in the record. account_identifier is set to 9
  // although no field of the expected body carries it, so a body that began to include it would
  // fail the exact comparison.
  return json::parse(R"({
    "name": "workers", "cloud_provider": "aws", "instance_types": ["m5.large", "c5.large"],
    "vpc": "vpc-1", "platform": "linux",
    "capacity": [{"min": 1, "max": 5, "desired": 2, "ondemand": 1, "spot": 1}],
    "aws": [{"ami": "ami-1", "subnets": {"us-east-1b": "subnet-b", "us-east-1a": "subnet-a"},
             "security_groups": ["sg-2", "sg-1"],
             "volume": [{"device_name": "/dev/xvdb"},
                        {"device_name": "/dev/xvda", "ebs": [{"size": 50}]}]}],
    "stateful": false, "enable_public_ip": true, "cloud_account_id": 3,
    "account_identifier": 9, "org_id": 42, "region": "us-east-1"
  })");
}

// Pairs one schema with one controller. BuildGroup leaves the collected zones in the controller,
// so a test that builds twice for comparison takes two fixtures.
class Fixture {
 public:
  Fixture() : schema_(GroupSchema()), controller_(ProviderConfig{}, framework::Context()) {}

  // Resource data of a create (prior null) or of an operation on a
  // resource in state (prior given).
  ResourceData Planned(const json& config, const json& prior = nullptr) {
    // JSON null stands for "no prior state" and becomes a null Value, which makes the operation a
    // create. Any other prior is converted by the same schema as the configuration.
    Value prior_value = prior.is_null() ? Value() : ObjectFromJson(schema_, prior.dump());
    return NewResourceData(schema_, ObjectFromJson(schema_, config.dump()), prior_value);
  }
  // The configuration is null and only the prior state is given, so whatever State() returns
  // afterwards is either that state or something WriteGroup wrote over it.
  ResourceData InState(const json& state) {
    return NewResourceData(schema_, Value(), ObjectFromJson(schema_, state.dump()));
  }
  // Converts an expected value by the resource's schema, so that both sides of a comparison have
  // the same types. The partial object need only hold the attribute asked for; a name the object
  // lacks gives a null Value.
  Value Attribute(const json& partial, std::string_view name) {
    const Value object = ObjectFromJson(schema_, partial.dump());
    const Value* v = object.Find(name);
    return v ? *v : Value();
  }

  const Block& schema() const { return schema_; }
  ComputeGroupController& controller() { return controller_; }

 private:
  Block schema_;
  ComputeGroupController controller_;
};

// Gives text as a JSON string literal, with surrounding quotes and inner quotes escaped. The
// provider settings are JSON carried as a string inside the record's JSON, so the expected body
// needs them in this form.
std::string Quoted(const std::string& text) { return *client::ToJson(text); }

// --- Building the record -------------------------------------------------------

TEST(ComputeGroupFromResourceDataTest, BaseConfigurationGivesTheExpectedBody) {
  Fixture f;
  ResourceData d = f.Planned(BaseConfig());
  auto group = f.controller().BuildGroup(d);
  ASSERT_TRUE(group.ok()) << group.status().message();

  // Each collection comes out sorted, whatever the configuration's order: subnets by zone,
  // security groups by id, volumes by device name, which puts /dev/xvda first although it is
  // configured second. Its ebs block gives only a size, so delete_on_termination is true and
  // volume_type is empty; a volume without the block has a null ebs. An unset key_name is sent as
  // an empty text, while an unset instance_profile_arn is left out altogether.
  const std::string provider_config =
      R"({"image_id":"ami-1","subnets":{"us-east-1a":"subnet-a","us-east-1b":"subnet-b"},)"
      R"("key_name":"","target_group_id":"",)"
      R"("security_groups":[{"id":"sg-1","name":""},{"id":"sg-2","name":""}],)"
      R"("volumes":[{"device_name":"/dev/xvda","ebs":{"size":50,"delete_on_termination":true,)"
      R"("volume_type":""}},{"device_name":"/dev/xvdb","ebs":null}]})";
  EXPECT_EQ(group->MachineConfig->ProviderConfig, provider_config);
  // Pins the whole body, including member order and what is sent for unset values. Absent tags
  // become {} rather than null, absent scripts become a customer_user_data with empty texts, and a
  // group without ID gets "id":"". The zones are the keys of the configured subnets, not an
  // argument of their own.
  EXPECT_EQ(
      *client::ToJson(*group),
      R"({"id":"","name":"workers","org_id":"42","cg_type":"cluster","cloud_account_id":3,)"
      R"("machine_config":{"name":"","id":"","region":"us-east-1",)"
      R"("availability_zones":["us-east-1a","us-east-1b"],"resource_group":"",)"
      R"("stateful":false,"stateful_opts":{"associate_public_ip":true},"vpc":"vpc-1",)"
      R"("capacity":{"max":5,"min":1,"desired":2,"ondemand":1,"spot":1},)"
      R"("instance_types":[{"name":"c5.large"},{"name":"m5.large"}],"tags":{},)"
      R"("provider_config":)" +
          Quoted(provider_config) +
          R"(,"cloud_provider_name":"","platform":{"name":"Linux","value":"linux"},)"
          R"("customer_user_data":{"user_data":"","is_base_64":false,"interrupt_script":""}},)"
          R"("current_state":null,"created_by":0,"created_at":"0001-01-01T00:00:00Z",)"
          R"("updated_at":"0001-01-01T00:00:00Z"})");
  // Building has a side effect: the zones stay readable from the controller afterwards, in the
  // order the record lists them.
  EXPECT_EQ(f.controller().computed_zones(),
            (std::vector<std::string>{"us-east-1a", "us-east-1b"}));
}

TEST(ComputeGroupFromResourceDataTest, OrderOfSetsInTheConfigurationDoesNotChangeTheBody) {
  json reordered = BaseConfig();
  // A braced list of plain strings becomes a JSON array in nlohmann. The three changes here touch
  // only order, never membership, so any difference in the bodies must come from the order.
  reordered["instance_types"] = {"c5.large", "m5.large"};
  reordered["aws"][0]["security_groups"] = {"sg-1", "sg-2"};
  std::swap(reordered["aws"][0]["volume"][0], reordered["aws"][0]["volume"][1]);
  Fixture a, b;
  ResourceData da = a.Planned(BaseConfig());
  ResourceData db = b.Planned(reordered);
  auto ga = a.controller().BuildGroup(da);
  auto gb = b.controller().BuildGroup(db);
  ASSERT_TRUE(ga.ok() && gb.ok());
  EXPECT_EQ(*client::ToJson(*ga), *client::ToJson(*gb));
}

// One change to the base configuration and one text taken from the resulting record. The field
// function picks out a small part, so a case does not depend on the rest of the body.
struct FromCase {
  const char* name;
  std::function<void(json&)> change;
  std::function<std::string(const ComputeGroup&)> field;
  std::string expected;
};

TEST(ComputeGroupFromResourceDataTest, EdgeCases) {
  // Returns a copy of the machine configuration, which is enough for reading and lives until the
  // end of the expression that uses it. Both helpers dereference MachineConfig, so they may run
  // only on a record that was built successfully.
  const auto machine = [](const ComputeGroup& g) { return *g.MachineConfig; };
  const auto aws_text = [](const ComputeGroup& g) { return g.MachineConfig->ProviderConfig; };
  const FromCase cases[] = {
      {"org id in decimal", [](json& c) { c["org_id"] = 42; },
       [](const ComputeGroup& g) { return g.OrgID; }, "42"},
      {"negative org id", [](json& c) { c["org_id"] = -7; },
       [](const ComputeGroup& g) { return g.OrgID; }, "-7"},
      {"org id zero", [](json& c) { c["org_id"] = 0; },
       [](const ComputeGroup& g) { return g.OrgID; }, "0"},
      {"windows platform", [](json& c) { c["platform"] = "windows"; },
       [&](const ComputeGroup& g) { return *client::ToJson(machine(g).Platform); },
       R"({"name":"Windows","value":"windows"})"},
      {"capitalised platform is not in the table", [](json& c) { c["platform"] = "Linux"; },
       [&](const ComputeGroup& g) { return *client::ToJson(machine(g).Platform); },
       R"({"name":"","value":"Linux"})"},
      {"unknown platform", [](json& c) { c["platform"] = "solaris"; },
       [&](const ComputeGroup& g) { return *client::ToJson(machine(g).Platform); },
       R"({"name":"","value":"solaris"})"},
      {"tags copied",
       [](json& c) {
         // Nested pairs that start with a string become a JSON object. A tag with the aws: prefix
         // is sent like any other when building; such prefixes are dropped only when a record is
         // written into state.
         c["tags"] = {{"team", "a"}, {"aws:x", "kept when sent"}};
       },
       [&](const ComputeGroup& g) { return *client::ToJson(machine(g).Tags); },
       R"({"aws:x":"kept when sent","team":"a"})"},
      {"scripts sent as written",
       [](json& c) { c["scripts"] = json::parse(R"([{"userdata": "#!/bin/sh\necho <hi>"}])"); },
       [&](const ComputeGroup& g) { return *client::ToJson(machine(g).UserData); },
       R"({"user_data":"#!/bin/sh\necho \u003chi\u003e","is_base_64":false,"interrupt_script":""})"},
      {"empty scripts block", [](json& c) { c["scripts"] = json::parse("[{}]"); },
       [&](const ComputeGroup& g) { return *client::ToJson(machine(g).UserData); },
       R"({"user_data":"","is_base_64":false,"interrupt_script":""})"},
      {"empty instance type set", [](json& c) { c["instance_types"] = json::array(); },
       [&](const ComputeGroup& g) { return *client::ToJson(machine(g).InstanceTypes); }, "[]"},
      {"no subnets: no zones", [](json& c) { c["aws"][0]["subnets"] = json::object(); },
       [&](const ComputeGroup& g) {
         // Without subnets the zones are null while the subnets member is {}, and the two must not
         // be confused. 33 is the length of the expected start of the settings text, up to and
         // including the comma after "subnets":{}.
         return *client::ToJson(machine(g).AvailabilityZones) + " " + aws_text(g).substr(0, 33);
       },
       R"(null {"image_id":"ami-1","subnets":{},)"},
      {"no volumes", [](json& c) { c["aws"][0].erase("volume"); },
       [&](const ComputeGroup& g) { return aws_text(g).substr(aws_text(g).find("\"volumes\"")); },
       R"("volumes":[]})"},
      {"empty ebs block takes its default",
       [](json& c) { c["aws"][0]["volume"] = json::parse(R"([{"ebs": [{}]}])"); },
       [&](const ComputeGroup& g) { return aws_text(g).substr(aws_text(g).find("\"volumes\"")); },
       R"("volumes":[{"device_name":"","ebs":{"size":0,"delete_on_termination":true,"volume_type":""}}]})"},
      {"ebs settings as given",
       [](json& c) {
         // An explicit false must survive: delete_on_termination is true only when the block does
         // not say otherwise, as the case before this one shows.
         c["aws"][0]["volume"] = json::parse(
             R"([{"device_name": "d", "ebs": [{"size": 8, "delete_on_termination": false,
                                              "volume_type": "io1"}]}])");
       },
       [&](const ComputeGroup& g) { return aws_text(g).substr(aws_text(g).find("\"volumes\"")); },
       R"("volumes":[{"device_name":"d","ebs":{"size":8,"delete_on_termination":false,"volume_type":"io1"}}]})"},
      {"optional AWS texts",
       [](json& c) {
         c["aws"][0]["key_name"] = "k";
         c["aws"][0]["target_group_id"] = "tg";
         c["aws"][0]["instance_profile_arn"] = "arn:p";
         // An empty set of security groups is sent as null, whereas a missing volume list is sent
         // as [].
         c["aws"][0]["security_groups"] = json::array();
       },
       [&](const ComputeGroup& g) {
         // Cuts from key_name up to, but not including, volumes; the second argument of substr is
         // a length, hence the difference of the two positions. This also shows that
         // instance_profile_arn, once set, comes after the security groups.
         std::string t = aws_text(g);
         return t.substr(t.find("\"key_name\""), t.find("\"volumes\"") - t.find("\"key_name\""));
       },
       R"("key_name":"k","target_group_id":"tg","security_groups":null,"instance_profile_arn":"arn:p",)"},
      {"aws wins over azure",
       [](json& c) { c["azure"] = json::parse(R"([{"target_group_id": "z"}])"); },
       [&](const ComputeGroup& g) { return aws_text(g).substr(0, 20); }, R"({"image_id":"ami-1",)"},
  };
  for (const FromCase& c : cases) {
    SCOPED_TRACE(c.name);
    json config = BaseConfig();
    c.change(config);
    Fixture f;
    ResourceData d = f.Planned(config);
    auto group = f.controller().BuildGroup(d);
    ASSERT_TRUE(group.ok()) << group.status().message();
    EXPECT_EQ(c.field(*group), c.expected);
  }
}

// Both faults must end BuildGroup with an error and no record, and must read the same from
// validation. The path differs by what exists: azure.0 points at the block that was given, while
// aws names the argument that is absent.
TEST(ComputeGroupFromResourceDataTest, CloudBlockFaultsStopBeforeARecord) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    const char* error;
    const char* at;
  } cases[] = {
      {"azure alone",
       [](json& c) {
         // The aws block has to go, since azure is ignored as long as aws is present.
         c.erase("aws");
         c["azure"] = json::parse(R"([{"target_group_id": "z"}])");
       },
       "Azure provider is not implemented", "azure.0"},
      {"neither", [](json& c) { c.erase("aws"); }, "Invalid cloud provider", "aws"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json config = BaseConfig();
    c.change(config);
    Fixture f;
    ResourceData d = f.Planned(config);
    auto group = f.controller().BuildGroup(d);
    ASSERT_FALSE(group.ok());
    EXPECT_EQ(group.status().message(), c.error);
    // Validation reports the same, at the block it is about.
    framework::Diagnostics diags = CheckComputeGroupConfiguration(d);
    // Exactly one diagnostic is required, and the test stops here otherwise because the next lines
    // index the first element.
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags[0].summary, c.error);
    EXPECT_EQ(framework::PathToString(diags[0].path), c.at);
  }
}

TEST(ComputeGroupFromResourceDataTest, ValidationLetsThroughWhatApplyAccepts) {
  Fixture f;
  json both = BaseConfig();
  both["azure"] = json::parse(R"([{"target_group_id": "z"}])");
  ResourceData aws_wins = f.Planned(both);
  EXPECT_TRUE(CheckComputeGroupConfiguration(aws_wins).empty());

  // An aws block that is not known yet (a dynamic block) may still come.
  json azure_only = BaseConfig();
  azure_only["azure"] = json::parse(R"([{"target_group_id": "z"}])");
  Value config = ObjectFromJson(f.schema(), azure_only.dump());
  // JSON has no way to say "unknown", so the attribute is replaced after conversion. Until this
  // line the configuration still holds the known aws block of the base, which would let validation
  // pass for the wrong reason.
  config.mutable_attributes()["aws"] = Value::Unknown();
  ResourceData unknown_aws = NewResourceData(f.schema(), config, Value());
  EXPECT_TRUE(CheckComputeGroupConfiguration(unknown_aws).empty());

  // Nor is an azure block not known yet without aws: it may come out empty
  // or as one block, and the apply reports whichever it is.
  json no_aws = BaseConfig();
  no_aws.erase("aws");
  Value unknown_azure_config = ObjectFromJson(f.schema(), no_aws.dump());
  // With aws erased, a known and absent azure would give "Invalid cloud provider". The unknown
  // value is all that keeps the diagnostics empty here.
  unknown_azure_config.mutable_attributes()["azure"] = Value::Unknown();
  ResourceData unknown_azure = NewResourceData(f.schema(), unknown_azure_config, Value());
  EXPECT_TRUE(CheckComputeGroupConfiguration(unknown_azure).empty());
}

// The configuration holds no id, so cg-9 can come only from the prior state, while the name must
// come from the configuration and not from the prior "workers".
TEST(ComputeGroupFromResourceDataTest, UpdateCarriesTheId) {
  json prior = BaseConfig();
  prior["id"] = "cg-9";
  json config = BaseConfig();
  config["name"] = "renamed";
  Fixture f;
  ResourceData d = f.Planned(config, prior);
  auto group = f.controller().BuildGroup(d);
  ASSERT_TRUE(group.ok());
  EXPECT_EQ(group->ID, "cg-9");
  EXPECT_EQ(group->Name, "renamed");
}

// --- Writing a record into state -----------------------------------------------

// What the service returns for BaseConfig() plus scripts and tags, with its
// own tags and names of security groups added.
ComputeGroup BaseRecord() {
  // A fatal gtest assertion can be used only in a function returning void, so the parse is checked
  // with EXPECT_TRUE and a failure still returns the group. The provider name must be exactly
  // "AWS", or WriteGroup leaves the aws attribute alone. The security group's name "web" has no
  // place in the state, where groups are plain ids.
  ComputeGroup group;
  EXPECT_TRUE(client::FromJson(R"({
    "id": "cg-1", "name": "workers", "org_id": "42", "cg_type": "cluster", "cloud_account_id": 3,
    "machine_config": {
      "region": "us-east-1", "stateful": false, "stateful_opts": {"associate_public_ip": true},
      "vpc": "vpc-1", "capacity": {"max": 5, "min": 1, "desired": 2, "ondemand": 1, "spot": 1},
      "instance_types": [{"name": "m5.large"}, {"name": "c5.large"}],
      "tags": {"team": "a", "brisklark:compute-group-id": "cg-1"},
      "provider_config": "{\"image_id\":\"ami-1\",\"subnets\":{\"us-east-1a\":\"subnet-a\"},\"security_groups\":[{\"id\":\"sg-1\",\"name\":\"web\"}],\"volumes\":[{\"device_name\":\"/dev/xvdb\",\"ebs\":null}]}",
      "cloud_provider_name": "AWS", "platform": {"name": "Linux", "value": "linux"},
      "customer_user_data": {"user_data": "u", "is_base_64": false, "interrupt_script": "i"}
    }})",
                               &group)
                  .ok());
  return group;
}

// A state that differs from BaseRecord() everywhere, so that every write
// shows.
json OtherState() {
  json state = BaseConfig();
  state["id"] = "cg-1";
  state["name"] = "old";
  // The cases with an org id that is empty or no number expect to find this 1 again, which shows
  // that the old value was kept and not replaced by 0.
  state["org_id"] = 1;
  state["tags"] = {{"team", "b"}};
  state["scripts"] = json::parse(R"([{"userdata": "old"}])");
  // Tells a written aws block from an untouched one: the record has ami-1, so ami-old afterwards
  // means that nothing was written.
  state["aws"][0]["ami"] = "ami-old";
  return state;
}

// One change to the base record and the single attribute to inspect afterwards. A null change
// means the record is used as it stands.
struct ToCase {
  const char* name;
  std::function<void(ComputeGroup&)> change;
  const char* attribute;
  json expected;  // the attribute's expected state, as a partial state object
};

TEST(ComputeGroupToResourceDataTest, EdgeCases) {
  // The explicit reference return type matters: without it the lambda would return a copy and the
  // edits of the cases would be lost.
  const auto machine = [](ComputeGroup& g) -> client::MachineConfig& { return *g.MachineConfig; };
  const auto settings = [&](ComputeGroup& g, const char* text) {
    machine(g).ProviderConfig = text;
  };
  const ToCase cases[] = {
      {"name", nullptr, "name", {{"name", "workers"}}},
      {"org id from its digits", nullptr, "org_id", {{"org_id", 42}}},
      {"negative org id", [](ComputeGroup& g) { g.OrgID = "-3"; }, "org_id", {{"org_id", -3}}},
      {"org id that is no number is not written",
       [](ComputeGroup& g) { g.OrgID = "org-42"; },
       "org_id",
       {{"org_id", 1}}},
      {"empty org id is not written",
       [](ComputeGroup& g) { g.OrgID = ""; },
       "org_id",
       {{"org_id", 1}}},
      {"capacity", [&](ComputeGroup& g) { machine(g).Capacity->Desired = 4; }, "capacity",
       json::parse(
           R"({"capacity": [{"min": 1, "max": 5, "desired": 4, "ondemand": 1, "spot": 1}]})")},
      {"instance types", nullptr, "instance_types", {{"instance_types", {"c5.large", "m5.large"}}}},
      {"platform value, not its name",
       [&](ComputeGroup& g) {
         // The name is deliberately different from the value, so writing the wrong one of the two
         // into state would show.
         machine(g).Platform = {"X", "linux"};
       },
       "platform",
       {{"platform", "linux"}}},
      {"service tags dropped",
       [&](ComputeGroup& g) {
         // A tag is dropped when its key starts with "aws:" or "brisklark:", colon included and
         // case respected; the bare prefix counts too. Of these ten, four go. "aws", "awsx" and
         // "aw" stay because the colon is missing, "AWS:x" and "Brisklark:x" because of their
         // capitals.
         machine(g).Tags = std::map<std::string, std::string>{
             {"aws:", "1"},       {"aws:autoscaling:groupName", "2"},
             {"brisklark:", "3"}, {"brisklark:x", "4"},
             {"aws", "5"},        {"AWS:x", "6"},
             {"brisklark", "7"},  {"Brisklark:x", "8"},
             {"awsx", "9"},       {"aw", "10"}};
       },
       "tags",
       {{"tags",
         {{"AWS:x", "6"},
          {"Brisklark:x", "8"},
          {"aw", "10"},
          {"aws", "5"},
          {"awsx", "9"},
          {"brisklark", "7"}}}}},
      {"no tags",
       [&](ComputeGroup& g) { machine(g).Tags.reset(); },
       "tags",
       {{"tags", json::object()}}},
      {"scripts", nullptr, "scripts",
       json::parse(R"({"scripts": [{"userdata": "u", "interrupt_script": "i"}]})")},
      {"empty scripts over scripts in state", [&](ComputeGroup& g) { machine(g).UserData = {}; },
       "scripts", json::parse(R"({"scripts": [{"userdata": "", "interrupt_script": ""}]})")},
      {"AWS settings, security groups by id", nullptr, "aws",
       json::parse(R"({"aws": [{"ami": "ami-1", "subnets": {"us-east-1a": "subnet-a"},
                               "security_groups": ["sg-1"], "key_name": "", "target_group_id": "",
                               "instance_profile_arn": "", "volume": [{"device_name": "/dev/xvdb"}]}]})")},
      {"volume members only as present",
       [&](ComputeGroup& g) {
         // A member that is present is written even when it is zero, as size 0 in the first
         // volume, while a missing one stays unset, as its device_name. At the top level it is
         // different: missing subnets and security groups become empty collections and missing
         // texts become "".
         settings(
             g,
             R"({"image_id":"ami-1","volumes":[{"ebs":{"size":0}},)"
             R"({"device_name":"d","ebs":{"delete_on_termination":false,"volume_type":"gp3"}}]})");
       },
       "aws",
       json::parse(
           R"({"aws": [{"ami": "ami-1", "subnets": {}, "security_groups": [], "key_name": "",
                               "target_group_id": "", "instance_profile_arn": "",
                               "volume": [{"ebs": [{"size": 0}]},
                                          {"device_name": "d", "ebs": [{"delete_on_termination": false,
                                                                        "volume_type": "gp3"}]}]}]})")},
      {"lower-case provider name leaves aws alone",
       [&](ComputeGroup& g) { machine(g).CloudProviderName = "aws"; }, "aws",
       json{{"aws", OtherState()["aws"]}}},
      {"no provider name leaves aws alone",
       [&](ComputeGroup& g) { machine(g).CloudProviderName = ""; }, "aws",
       json{{"aws", OtherState()["aws"]}}},
  };
  for (const ToCase& c : cases) {
    SCOPED_TRACE(c.name);
    ComputeGroup group = BaseRecord();
    // A null change gives an empty std::function, and calling one throws std::bad_function_call.
    if (c.change) c.change(group);
    Fixture f;
    ResourceData d = f.InState(OtherState());
    base::Status status = f.controller().WriteGroup(&group, d);
    ASSERT_TRUE(status.ok()) << status.message();
    // Held in a variable because Find returns a pointer into the Value it is called on, which the
    // following lines still use.
    const Value state = d.State();
    const Value* actual = state.Find(c.attribute);
    ASSERT_NE(actual, nullptr);
    EXPECT_EQ(*actual, f.Attribute(c.expected, c.attribute));
  }
}

// The messages are compared word for word, including the JSON parser's own text after "Failed to
// unmarshal provider config."
TEST(ComputeGroupToResourceDataTest, RecordFaults) {
  struct Case {
    const char* name;
    std::function<void(ComputeGroup&)> change;
    const char* error;
  } cases[] = {
      {"no machine configuration", [](ComputeGroup& g) { g.MachineConfig.reset(); },
       "machine_config is nil. This is an issue with brisklark API"},
      {"no capacity", [](ComputeGroup& g) { g.MachineConfig->Capacity.reset(); },
       "capacity is nil"},
      {"AWS with empty settings", [](ComputeGroup& g) { g.MachineConfig->ProviderConfig = ""; },
       "Failed to unmarshal provider config. unexpected end of JSON input"},
      {"AWS with settings that are no JSON",
       [](ComputeGroup& g) { g.MachineConfig->ProviderConfig = "{image"; },
       "Failed to unmarshal provider config. invalid character 'i' looking for beginning of object "
       "key string"},
  };
  // The aws check runs for every case, not just the two with bad settings. With the capacity
  // missing, the record still has valid settings with ami-1, so finding ami-old shows that this
  // failure also leaves aws unwritten.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComputeGroup group = BaseRecord();
    c.change(group);
    Fixture f;
    ResourceData d = f.InState(OtherState());
    base::Status status = f.controller().WriteGroup(&group, d);
    EXPECT_EQ(status.message(), c.error);
    // The failed AWS read leaves the AWS settings in state as they were.
    EXPECT_EQ(*d.State().Find("aws"), f.Attribute(json{{"aws", OtherState()["aws"]}}, "aws"));
  }
  Fixture f;
  ResourceData d = f.InState(OtherState());
  EXPECT_EQ(f.controller().WriteGroup(nullptr, d).message(), "Invalid ComputeGroup");
}

// A read of what the configuration sent must leave the state it wrote as it
// was, or every plan would show a change.
TEST(ComputeGroupToResourceDataTest, ReadingBackWhatWasSentKeepsTheState) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
  } cases[] = {
      {"no scripts, tags or optional texts", [](json&) {}},
      {"empty scripts block and empty tags",
       [](json& c) {
         // An empty block and an empty map must come back as such, and in the first case absent
         // ones must stay absent. The record cannot tell these apart, since both are sent as empty
         // texts and {}, so WriteGroup has to take the state into account.
         c["scripts"] = json::parse("[{}]");
         c["tags"] = json::object();
       }},
      {"scripts, tags and every AWS text",
       [](json& c) {
         c["scripts"] = json::parse(R"([{"userdata": "u"}])");
         c["tags"] = {{"team", "a"}};
         c["aws"][0]["key_name"] = "k";
         c["aws"][0]["instance_profile_arn"] = "arn:p";
       }},
      {"volumes with and without ebs, in any order",
       [](json& c) {
         // The first volume is sent with size 0 and an empty device_name although the
         // configuration gives neither. Reading those back must not count as a change.
         c["aws"][0]["volume"] = json::parse(
             R"([{"ebs": [{"volume_type": "gp3"}]}, {"device_name": "x", "ebs": [{}]}, {}])");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json config = BaseConfig();
    c.change(config);
    Fixture f;
    ResourceData create = f.Planned(config);
    auto sent = f.controller().BuildGroup(create);
    ASSERT_TRUE(sent.ok()) << sent.status().message();
    // The service answers with what was sent, plus what it owns.
    ComputeGroup answer = *sent;
    answer.ID = "cg-1";
    // BuildGroup leaves the provider name empty, and with an empty name WriteGroup skips the AWS
    // settings. Without this line the volume cases would pass without testing anything.
    answer.MachineConfig->CloudProviderName = "AWS";
    (*answer.MachineConfig->Tags)["brisklark:compute-group-id"] = "cg-1";
    // The ID has to be set before the state is taken, so that the state matches a record that
    // carries cg-1.
    create.SetId("cg-1");
    const Value state = create.State();

    ResourceData read = NewResourceData(f.schema(), Value(), state);
    base::Status status = f.controller().WriteGroup(&answer, read);
    ASSERT_TRUE(status.ok()) << status.message();
    // Compares the whole state, so a change to any attribute fails the case, not only to those the
    // case is named for.
    EXPECT_EQ(read.State(), state);
  }
}

// Changes made outside Terraform still reach the state.
TEST(ComputeGroupToResourceDataTest, RealChangesAreWritten) {
  json config = BaseConfig();
  Fixture f;
  ResourceData create = f.Planned(config);
  auto sent = f.controller().BuildGroup(create);
  ASSERT_TRUE(sent.ok());
  const Value state = create.State();
  ComputeGroup answer = *sent;
  answer.MachineConfig->CloudProviderName = "AWS";
  // The configuration has no scripts block, so this text has to make one appear, with the
  // interrupt script as an empty text.
  answer.MachineConfig->UserData.UserData = "added";
  (*answer.MachineConfig->Tags)["team"] = "added";
  // The lambda is called on the spot to fill the settings in one expression. They have one subnet
  // and one security group fewer than the configuration, and Volumes is not set at all.
  auto text = WriteAwsSettingsText([] {
    client::AwsComputeGroupSettings s;
    s.ImageID = "ami-1";
    s.Subnets = std::map<std::string, std::string>{{"us-east-1a", "subnet-a"}};
    s.SecurityGroups = std::vector<client::SecurityGroup>{{"sg-1", ""}};
    return s;
  }());
  answer.MachineConfig->ProviderConfig = *text;

  ResourceData read = NewResourceData(f.schema(), Value(), state);
  ASSERT_TRUE(f.controller().WriteGroup(&answer, read).ok());
  const Value after = read.State();
  EXPECT_EQ(
      *after.Find("scripts"),
      f.Attribute(json::parse(R"({"scripts": [{"userdata": "added", "interrupt_script": ""}]})"),
                  "scripts"));
  EXPECT_EQ(*after.Find("tags"), f.Attribute(json{{"tags", {{"team", "added"}}}}, "tags"));
  // The block is replaced as a whole and not merged: us-east-1b, sg-2 and both configured volumes
  // are gone, and the texts the settings lack are now "".
  EXPECT_EQ(
      *after.Find("aws"),
      f.Attribute(json::parse(R"({"aws": [{"ami": "ami-1", "subnets": {"us-east-1a": "subnet-a"},
                                                "security_groups": ["sg-1"], "key_name": "",
                                                "target_group_id": "", "instance_profile_arn": "",
                                                "volume": []}]})"),
                  "aws"));
}

// An unknown key gives an empty name and no error, which is why BuildGroup can still send a
// platform that is not in the table.
TEST(PlatformsTest, LooksUpExactKeys) {
  EXPECT_EQ(PlatformName("linux"), "Linux");
  EXPECT_EQ(PlatformName("windows"), "Windows");
  EXPECT_EQ(PlatformName("Linux"), "");
  EXPECT_EQ(PlatformName(""), "");
}

}  // namespace
}  // namespace tf
