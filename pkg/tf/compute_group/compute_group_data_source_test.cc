// The compute group data source in-process: what it reads against what an
// import of the same group writes, and a group the service does not know.
#include "pkg/tf/compute_group/compute_group_data_source.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/sdk/schema.h"
#include "framework/sdk/testing/resource_data.h"
#include "pkg/tf/compute_group/compute_group_resource.h"
#include "pkg/tf/testing/in_process_provider.h"
#include "standin/standin_server.h"

namespace tf {
namespace {

using framework::Diagnostics;
using framework::ResourceData;
using framework::Value;
using framework::testing::ObjectFromJson;

constexpr char kResource[] = "qz_compute_group";
constexpr char kKey[] = "group-lookup-key";

// A group with scripts, tags and volumes, so that no part reads as empty.
constexpr char kGroup[] = R"({
  "name": "lookup-workers", "cloud_provider": "aws", "instance_types": ["m5.large", "c5.xlarge"],
  "vpc": "vpc-1", "platform": "windows", "tags": {"team": "web"},
  "scripts": [{"userdata": "echo hi", "interrupt_script": "echo bye"}],
  "capacity": [{"min": 1, "max": 5, "desired": 2, "ondemand": 1, "spot": 1}],
  "aws": [{"ami": "ami-1", "key_name": "k", "subnets": {"us-east-1a": "subnet-a"},
           "security_groups": ["sg-1"],
           "volume": [{"device_name": "/dev/xvda",
                       "ebs": [{"size": 20, "delete_on_termination": false,
                                "volume_type": "gp3"}]}]}],
  "stateful": true, "enable_public_ip": false, "cloud_account_id": 3,
  "account_identifier": 9, "org_id": 42, "region": "us-east-1"})";

std::string Summary(const Diagnostics& diags) {
  return diags.HasError() ? diags.items().front().summary : "";
}

class ComputeGroupDataSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::Options options;
    options.api_key = kKey;
    std::string error;
    server_ = standin::Server::Start(options, &error);
    ASSERT_NE(server_, nullptr) << error;
    provider_ = std::make_unique<testing::InProcessProvider>(
        testing::ProviderSettings{.api_url = server_->BaseURL(), .token = kKey});
    ASSERT_FALSE(provider_->configure_diagnostics().HasError());
  }

  static const framework::Block& LookupSchema() {
    static const auto* schema =
        new framework::Block(framework::WithIdAttribute(ComputeGroupDataSource().schema));
    return *schema;
  }
  static const framework::Block& ResourceSchema() {
    static const auto* schema =
        new framework::Block(framework::WithIdAttribute(ComputeGroupResource().schema));
    return *schema;
  }

  std::unique_ptr<standin::Server> server_;
  std::unique_ptr<testing::InProcessProvider> provider_;
};

TEST_F(ComputeGroupDataSourceTest, ReadsWhatAnImportReads) {
  ResourceData created = framework::testing::NewResourceData(
      ResourceSchema(), ObjectFromJson(ResourceSchema(), kGroup), Value());
  ASSERT_EQ(Summary(provider_->Create(kResource, created)), "");
  const std::string id = created.Id();

  ResourceData imported = framework::testing::NewResourceData(ResourceSchema(), Value(), Value());
  imported.SetId("42/" + id);
  ASSERT_EQ(Summary(provider_->provider().resources.at(kResource).import_state(
                framework::Context(), imported, provider_->configured())),
            "");
  const Value want = imported.State();

  server_->ClearRequests();
  nlohmann::json config = {{"org_id", 42}, {"id", id}};
  ResourceData d = provider_->NewDataSource(kResource, config.dump());
  ASSERT_EQ(Summary(provider_->ReadDataSource(kResource, d)), "");
  const Value got = d.State();
  int compared = 0;
  for (const auto& [name, schema] : LookupSchema().attributes()) {
    Value expected = *want.Find(name);
    // A block the group lacks is empty, as in the resource's state, not null.
    if (expected.is_null() && schema.is_block()) expected = Value::List({});
    EXPECT_EQ(*got.Find(name), expected)
        << name << ": " << got.Find(name)->DebugString() << "\nwant " << expected.DebugString();
    ++compared;
  }
  EXPECT_EQ(compared, 16);
  EXPECT_EQ(*got.Find("id"), Value::String(id));
  EXPECT_EQ(*got.Find("cloud_provider"), Value::String("aws"));
  EXPECT_EQ(LookupSchema().Find("account_identifier"), nullptr);

  const auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/orgs/42/spotgroups/" + id);
}

// `v`, a value of `schema`, with every null read as its type's zero value
// (a block collection as an empty one), at every depth.
Value NullsAsZero(const framework::Schema& schema, const Value& v) {
  if (!schema.is_block()) return v.is_null() ? framework::ZeroValue(schema) : v;
  // Terraform gets a block collection that is null as an empty one.
  if (v.is_null())
    return schema.type == framework::ValueType::kSet ? Value::Set({}) : Value::List({});
  if (!v.is_sequence()) return v;
  Value::Elements items;
  for (const Value& item : v.elements()) {
    Value::Attributes members;
    for (const auto& [name, nested] : schema.element_block->attributes()) {
      const Value* member = item.Find(name);
      members.emplace(name, NullsAsZero(nested, member != nullptr ? *member : Value()));
    }
    items.push_back(Value::Object(std::move(members)));
  }
  return v.kind() == Value::Kind::kSet ? Value::Set(std::move(items)) : Value::List(items);
}

// A group with every optional setting left out: the data source holds what
// the resource holds after a refresh of it, attribute by attribute. The
// resource keeps the nulls of its configuration where the service holds the
// zero value; the data source, which has no configuration, holds the zero
// value, so that a template over an unset AWS string reads "".
TEST_F(ComputeGroupDataSourceTest, HoldsWhatTheResourceHoldsAfterARefresh) {
  constexpr char kBare[] = R"({
    "name": "bare", "cloud_provider": "aws", "instance_types": ["m5.large"],
    "vpc": "vpc-1", "platform": "linux",
    "capacity": [{"min": 0, "max": 1, "desired": 0, "ondemand": 0, "spot": 0}],
    "aws": [{"ami": "ami-1", "subnets": {"us-east-1a": "subnet-a"}, "security_groups": ["sg-1"]}],
    "stateful": false, "enable_public_ip": false, "cloud_account_id": 3,
    "account_identifier": 9, "org_id": 42, "region": "us-east-1"})";
  ResourceData created = provider_->NewResource(kResource, kBare, "");
  ASSERT_EQ(Summary(provider_->Create(kResource, created)), "");
  ResourceData refreshed =
      framework::testing::NewResourceData(ResourceSchema(), Value(), created.State());
  ASSERT_EQ(Summary(provider_->Read(kResource, refreshed)), "");
  const Value resource = refreshed.State();

  nlohmann::json config = {{"org_id", 42}, {"id", created.Id()}};
  ResourceData d = provider_->NewDataSource(kResource, config.dump());
  ASSERT_EQ(Summary(provider_->ReadDataSource(kResource, d)), "");
  const Value got = d.State();
  int compared = 0;
  for (const auto& [name, schema] : LookupSchema().attributes()) {
    ASSERT_FALSE(got.Find(name)->is_null()) << name;
    const Value want = NullsAsZero(schema, *resource.Find(name));
    EXPECT_EQ(*got.Find(name), want)
        << name << ": " << got.Find(name)->DebugString() << "\nresource " << want.DebugString();
    ++compared;
  }
  EXPECT_EQ(compared, 16);
  // The unset AWS strings are there, empty, not null.
  const Value& aws = got.Find("aws")->elements().at(0);
  for (const char* name : {"key_name", "instance_profile_arn", "target_group_id"}) {
    EXPECT_EQ(*aws.Find(name), Value::String("")) << name;
  }
}

// A group whose record names no cloud: `cloud_provider` is empty, as the
// data source's page says, not null.
TEST_F(ComputeGroupDataSourceTest, ACloudTheServiceDoesNotNameIsEmpty) {
  server_->ScriptResponse(200, R"({"success": true, "response": {
      "id": "cg-9", "name": "g", "org_id": "42", "machine_config": {
        "capacity": {"min": 0, "max": 1, "desired": 0, "ondemand": 0, "spot": 0},
        "cloud_provider_name": "", "provider_config": ""}}})");
  ResourceData d = provider_->NewDataSource(kResource, R"({"org_id": 42, "id": "cg-9"})");
  ASSERT_EQ(Summary(provider_->ReadDataSource(kResource, d)), "");
  EXPECT_EQ(*d.State().Find("cloud_provider"), Value::String(""));
  EXPECT_EQ(*d.State().Find("name"), Value::String("g"));
}

TEST_F(ComputeGroupDataSourceTest, AGroupTheServiceDoesNotKnowIsNamedInTheError) {
  struct Case {
    const char* name;
    nlohmann::json config;
    std::string want;
  };
  const Case cases[] = {
      {"unknown group", {{"org_id", 42}, {"id", "cg-404"}}, "no compute group cg-404 in org 42"},
      {"unknown org", {{"org_id", 7}, {"id", "cg-405"}}, "no compute group cg-405 in org 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResourceData d = provider_->NewDataSource(kResource, c.config.dump());
    EXPECT_EQ(Summary(provider_->ReadDataSource(kResource, d)), c.want);
  }
  // Other failures are the client's, unchanged.
  server_->ScriptResponse(500, R"({"success": false, "errors": ["database down"]})");
  ResourceData d = provider_->NewDataSource(kResource, R"({"org_id": 42, "id": "cg-1"})");
  EXPECT_EQ(Summary(provider_->ReadDataSource(kResource, d)),
            "Error processing request. [database down]");
}

}  // namespace
}  // namespace tf
