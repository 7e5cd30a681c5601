// The fixture of the rule resource's unit tests: an in-process stand-in of
// the service with a few access points, a configured value pointing at it,
// and resource data of the rule schema built from JSON.
#ifndef PKG_TF_SLUMBERWATCH_RULE_RULE_TEST_FIXTURE_H_
#define PKG_TF_SLUMBERWATCH_RULE_RULE_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/sdk/resource_data.h"
#include "framework/sdk/testing/resource_data.h"
#include "pkg/client/client.h"
#include "pkg/client/json_codec.h"
#include "pkg/tf/provider_config.h"
#include "pkg/tf/slumberwatch_rule/rule_resource.h"
#include "standin/standin_server.h"

namespace tf {

using framework::Block;
using framework::ResourceData;
using framework::Value;
using framework::testing::NewResourceData;
using framework::testing::ObjectFromJson;

constexpr char kKey[] = "rule-key";
constexpr char kAccount[] = "acct-r";

// The access points of every test: the second and third differ from each
// other only by a space, and the third comes after it in the listing.
constexpr char kSeed[] = R"({"access_points": [
  {"id": "ap-1", "host_name": "lb-1.example.com"},
  {"id": "ap-2", "host_name": "lb-2.example.com"},
  {"id": "ap-3", "host_name": "lb-2.example .com"}]})";

class RuleTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    standin::Options options;
    options.api_key = kKey;
    std::string error;
    server_ = standin::Server::Start(options, &error).release();
    ASSERT_NE(server_, nullptr) << error;
    ASSERT_TRUE(server_->Seed(kSeed, &error)) << error;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { server_->ClearRequests(); }

  static ProviderConfig Config() {
    ProviderConfig c;
    c.token = kKey;
    c.api_url = std::make_shared<const client::URL>(*client::URL::Parse(server_->BaseURL()));
    c.account_id = kAccount;
    return c;
  }
  static client::Client Api() {
    auto c = std::make_shared<client::Config>();
    c->base_url = Config().api_url;
    c->api_key = kKey;
    c->account_id = kAccount;
    return client::Client::New(c);
  }

  static const Block& Schema() {
    static const Block* schema = new Block(RuleResource().schema);
    return *schema;
  }
  // Planned values of a create or update: `config_json` with the schema's
  // defaults; `id` is the stored ID on update.
  static ResourceData Planned(const std::string& config_json, const std::string& id = "") {
    Value planned = ObjectFromJson(Schema(), config_json);
    Value prior;
    if (!id.empty()) prior = ObjectFromJson(Schema(), config_json);
    ResourceData d = NewResourceData(Schema(), planned, prior);
    if (!id.empty()) d.SetId(id);
    return d;
  }

  static std::string RecordJson(const client::Rule& rule) {
    auto text = client::ToJson(rule);
    EXPECT_TRUE(text.ok()) << text.status().message();
    return text.ok() ? *text : "";
  }

  static inline standin::Server* server_ = nullptr;
};

}  // namespace tf

#endif  // PKG_TF_SLUMBERWATCH_RULE_RULE_TEST_FIXTURE_H_
