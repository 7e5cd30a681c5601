// Unit tests of the qz_gateway read: the operation runs in this process
// against the in-process stand-in, without a provider process.
#include "pkg/tf/gateway/rule_listing.h"

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/sdk/testing/resource_data.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "pkg/tf/testing/in_process_provider.h"
#include "standin/standin_server.h"

namespace tf {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kType[] = "qz_gateway";
constexpr char kKey[] = "unit-key";

class GatewaysReadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    standin::Options options;
    options.api_key = kKey;
    std::string error;
    // The suite owns the server through a raw static pointer, which TearDownTestSuite deletes.
    // Start gives null on failure, with the reason in `error`.
    standin_ = standin::Server::Start(options, &error).release();
    ASSERT_NE(standin_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }
  void SetUp() override {
    // The server outlives each test. Without these two calls, an earlier test's requests would
    // spoil the request counts, and a scripted answer it left unused could be served to this one.
    standin_->ClearRequests();
    standin_->ClearScriptedResponses();
  }

  // The read's diagnostics as "[summary]..." and the data it wrote.
  std::string Read(framework::ResourceData& d, std::optional<std::string> api_url) {
    // Each call builds its own provider, so no configuration carries over from one read to the
    // next. No account is given here; the request checks below show that acct-1 is then used.
    testing::InProcessProvider provider({.api_url = api_url, .token = kKey});
    framework::Diagnostics diags = provider.ReadDataSource(kType, d);
    std::string out;
    // Joining the summaries lets one string comparison check both their number and their text; an
    // empty string means that there were none.
    for (const auto& diag : diags.items()) out += "[" + diag.summary + "]";
    return out;
  }
  framework::ResourceData NewData() {
    // The data starts from an empty configuration and reports to `log_`, which belongs to the
    // fixture object and is therefore new for each test.
    return framework::testing::NewDataSourceData(RuleListingDataSource().schema, framework::Value(),
                                                 &log_);
  }

  static standin::Server* standin_;
  framework::testing::CapturedLog log_;
};

standin::Server* GatewaysReadTest::standin_ = nullptr;

TEST_F(GatewaysReadTest, WritesEveryRuleAndTheReadTime) {
  // The first rule sets every member that is checked below, while the second has only an ID and a
  // name, to show what becomes of absent members.
  standin_->ScriptResponse(200, R"({"success":true,"response":[
      {"id":7,"name":"web","kind":"instance","fulfilment":"spot","org_id":3,"idle_time_mins":30.9,
       "host_name":"h","custom_domains":["b.example","a.example"],"match_all_subdomains":true,
       "disabled":true,"created_by":12},
      {"id":8,"name":"api"}]})");
  framework::ResourceData d = NewData();
  // The ID has a resolution of one second, so it may equal either bound; taking the time before
  // and after the read avoids comparing with one exact value.
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(Read(d, standin_->BaseURL()), "");
  EXPECT_GE(std::stoll(d.Id()), before);
  EXPECT_LE(std::stoll(d.Id()), std::time(nullptr));

  std::vector<framework::BlockView> rules = d.Blocks("gateways");
  // This must be an ASSERT, because the lines below index both elements.
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].Int("id"), 7);
  EXPECT_EQ(rules[0].String("name"), "web");
  EXPECT_EQ(rules[0].String("kind"), "instance");
  EXPECT_EQ(rules[0].String("fulfilment"), "spot");
  EXPECT_EQ(rules[0].Int("org_id"), 3);
  // The service sent 30.9; the fraction is dropped, not rounded up to 31.
  EXPECT_EQ(rules[0].Int("idle_time_mins"), 30);
  EXPECT_EQ(rules[0].String("host_name"), "h");
  // The domains keep the order in which the service sent them: b before a, not sorted.
  EXPECT_THAT(rules[0].Strings("custom_domains"), ElementsAre("b.example", "a.example"));
  EXPECT_TRUE(rules[0].Bool("match_all_subdomains"));
  EXPECT_TRUE(rules[0].Bool("disabled"));
  EXPECT_EQ(rules[0].Int("created_by"), 12);
  EXPECT_EQ(rules[1].String("name"), "api");
  EXPECT_FALSE(rules[1].IsSet("custom_domains"));
  // Members the service left out stay null in state rather than zero.
  EXPECT_TRUE(d.State().Find("gateways")->elements()[1].Find("kind")->is_null());

  auto requests = standin_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/accounts/acct-1/slumberwatch/rules");
  // The account is sent twice, once as a path segment and once as this query parameter.
  EXPECT_EQ(requests[0].query, "accountIdentifier=acct-1");
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(GatewaysReadTest, EachFailureIsOneDiagnosticAndWritesNoId) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    const char* summary;
  };
  // The summaries are compared in full. In the failed envelope the members appear in sorted order,
  // not as sent, and 1.5e6 is printed as 1.5e+06. An array, string or number is refused even with
  // status 200, and a body that isn't JSON gives the decoding error without mention of its status
  // 502.
  const std::vector<Case> cases = {
      {"failed envelope", 500, R"({"success":false,"errors":["boom"],"ts":1.5e6})",
       "[Error fetching data. 500. map[errors:[boom] success:false ts:1.5e+06]]"},
      {"array body", 200, "[1]", "[json: cannot decode array into an object]"},
      {"string body", 200, R"("x")", "[json: cannot decode string into an object]"},
      {"number body", 200, "7", "[json: cannot decode number into an object]"},
      {"not JSON", 502, "Bad gateway", "[invalid character 'B' looking for beginning of value]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin_->ScriptResponse(c.status, c.body);
    // Fresh data for each case ensures that an ID found below could only come from this read.
    framework::ResourceData d = NewData();
    EXPECT_EQ(Read(d, standin_->BaseURL()), c.summary);
    EXPECT_EQ(d.Id(), "");
  }
}

// The account identifier goes into the path and the query unescaped, with
// the key and nothing else of the client's usual headers.
TEST_F(GatewaysReadTest, TheRequestNamesTheAccountAsItIs) {
  // The base URL has a path of its own, /v1, which must stay in front of the account path. The
  // account holds characters with a meaning in queries, so any escaping would show in the strings
  // compared below.
  testing::InProcessProvider provider(
      {.api_url = standin_->BaseURL() + "/v1", .token = kKey, .account = "team+1&x=y"});
  standin_->ScriptResponse(200, R"({"response":[]})");
  framework::ResourceData d = NewData();
  EXPECT_FALSE(provider.ReadDataSource(kType, d).HasError());
  auto requests = standin_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/v1/accounts/team+1&x=y/slumberwatch/rules");
  EXPECT_EQ(requests[0].query, "accountIdentifier=team+1&x=y");
  auto key = requests[0].headers.find("X-Api-Key");
  // The iterator is dereferenced next, so a missing header must end the test here.
  ASSERT_NE(key, requests[0].headers.end());
  EXPECT_EQ(key->second, kKey);
  EXPECT_EQ(requests[0].headers.count("Content-Type"), 0u);
}

TEST_F(GatewaysReadTest, AListingThatDoesNotFitIsLoggedAndReported) {
  // `region` is not an attribute of the schema, so writing the list fails although the request
  // itself succeeded. The message names the place by list index, here element 0.
  standin_->ScriptResponse(200, R"({"response":[{"id":1,"region":"x"}]})");
  framework::ResourceData d = NewData();
  EXPECT_EQ(Read(d, standin_->BaseURL()), "[gateways.0.region: no such attribute]");
  EXPECT_THAT(log_.lines(),
              ElementsAre("[ERROR] setting state: gateways.0.region: no such attribute"));
}

TEST_F(GatewaysReadTest, AnEmptyApiUrlOrAnUnusableAccountFailsBeforeAnyRequest) {
  framework::ResourceData d = NewData();
  // An empty string is a value that was set, not an absent one, so it is not replaced by a default
  // but refused.
  EXPECT_EQ(Read(d, ""), "[api_url is empty: there is no base URL to read the rules from]");

  // The newline in the account makes the URL invalid, so the read fails while the request is being
  // built.
  testing::InProcessProvider provider(
      {.api_url = standin_->BaseURL(), .token = kKey, .account = "acct\n1"});
  framework::ResourceData bad_account = NewData();
  framework::Diagnostics diags = provider.ReadDataSource(kType, bad_account);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_THAT(diags[0].summary, HasSubstr("invalid control character in URL"));
  // SetUp() cleared the record, so this covers both reads above.
  EXPECT_TRUE(standin_->Requests().empty());
}

}  // namespace
}  // namespace tf
