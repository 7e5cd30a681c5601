// The provider block and the gateway listing driven as Terraform drives
// them: through the plugin process, over mutual TLS, against the service
// stand-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "framework/plugin/testing/dynamic_value.h"
#include "framework/plugin/testing/plugin_client.h"
#include "framework/plugin/testing/provider_calls.h"
#include "framework/sdk/schema.h"
#include "pkg/tf/process_tests/plugin_process_fixture.h"
#include "pkg/tf/provider.h"
#include "standin/standin_server.h"
#include "testsupport/one_request_http_server.h"

namespace tf {
namespace {

using framework::Block;
using framework::Schema;
using framework::Type;
using framework::Value;
using framework::plugin::testing::PluginClient;

constexpr const char* kKey = testing::kStandinApiKey;
constexpr char kAccount[] = "acct-1";

// The type comes from the schema linked into this test, while the plugin may be another executable
// named in the environment; the two must agree on the schema for encoded values to fit.
Type ProviderType() { return Provider().schema.ImpliedType(); }

// The type carries `id` beside the attributes of the data source's own schema, matching both the
// object ReadRuleListing sends and the state the tests decode.
Type GatewayType() {
  return framework::WithIdAttribute(Provider().data_sources.at("qz_gateway").schema).ImpliedType();
}

// A value that cannot be decoded marks the test failed but does not stop it: the caller goes on
// with a default Value.
Value Decode(const tfplugin5::DynamicValue& dv, const Type& type) {
  auto value = framework::plugin::testing::FromDynamicValue(dv, type);
  EXPECT_TRUE(value.ok()) << value.status().message();
  return value.ok() ? *value : Value();
}

// `api_url` is taken as a Value, not a string, so that a test can pass null for an attribute left
// out, which the provider treats differently from "".
Value ProviderBlock(const Value& api_url, const std::string& token = kKey,
                    const std::string& account = kAccount) {
  return Value::Object({{"token", Value::String(token)},
                        {"api_url", api_url},
                        {"account_identifier", Value::String(account)}});
}

std::string Summaries(const framework::plugin::testing::RepeatedDiagnostics& diags) {
  return framework::plugin::testing::DiagnosticSummaries(diags);
}

class GatewayTest : public testing::PluginProcessTest {
 protected:
  // PrepareProviderConfig then Configure, as Terraform calls them; returns
  // the diagnostics' summaries and the prepared block.
  std::string Configure(const Value& block, Value* prepared = nullptr) {
    // A call that itself fails is returned in parentheses, so that even an empty message gives
    // "()" and cannot be taken for "", the result of a configuration without diagnostics.
    // `prepared` is then left as it was.
    auto result =
        framework::plugin::testing::ConfigureProvider(plugin_->provider(), block, ProviderType());
    EXPECT_TRUE(result.ok()) << result.status().message();
    if (!result.ok()) return "(" + result.status().message() + ")";
    if (prepared != nullptr) *prepared = result->prepared;
    return result->diagnostics;
  }

  tfplugin5::ReadDataSource::Response ReadRuleListing() {
    // Both attributes go out as null, for the provider to fill. If the call itself fails, the
    // empty response returned has no diagnostics either, so the failed expectation here is the
    // only sign of it; errors the provider reports travel inside the response.
    auto response = framework::plugin::testing::ReadDataSource(
        plugin_->provider(), "qz_gateway",
        Value::Object({{"gateways", Value::Null()}, {"id", Value::Null()}}), GatewayType());
    EXPECT_TRUE(response.ok()) << response.status().message();
    return response.ok() ? *response : tfplugin5::ReadDataSource::Response();
  }
};

// An absent api_url reaches configure absent: only there can it be told
// from one set in the block, and filled from MARLOCK_RVO_API_URL or else
// the service's public URL (see pkg/tf/provider_test.cc).
TEST_F(GatewayTest, ConfigureFillsAnApiUrlOnlyWhenItIsAbsent) {
  Value prepared;
  EXPECT_EQ(Configure(ProviderBlock(Value::Null()), &prepared), "");
  EXPECT_TRUE(prepared.Find("api_url")->is_null());
}

TEST_F(GatewayTest, ConfigureKeepsAnEmptyApiUrlAndTheReadThenFails) {
  Value prepared;
  EXPECT_EQ(Configure(ProviderBlock(Value::String("")), &prepared), "");
  EXPECT_EQ(prepared.Find("api_url")->string_value(), "");
  auto resp = ReadRuleListing();
  ASSERT_EQ(resp.diagnostics_size(), 1);
  EXPECT_EQ(resp.diagnostics(0).severity(), tfplugin5::Diagnostic::ERROR);
  EXPECT_TRUE(standin_->Requests().empty());
}

TEST_F(GatewayTest, ConfigureRejectsAnUnparsableApiUrl) {
  // Nothing stands before the colon, so the parser finds no scheme; ConfigureProvider passes the
  // parser's message on as its one diagnostic.
  EXPECT_EQ(Configure(ProviderBlock(Value::String("://api.example.com"))),
            "[parse \"://api.example.com\": missing protocol scheme]");
}

TEST_F(GatewayTest, ReadsTheListingIntoState) {
  std::string error;
  int64_t first = standin_->AddRule(
      kAccount, R"({"name":"web","kind":"instance","fulfilment":"spot","idle_time_mins":30,
                   "custom_domains":["a.example.com","b.example.com"],"disabled":true})",
      &error);
  ASSERT_GE(first, 0) << error;
  ASSERT_EQ(Configure(ProviderBlock(Value::String(standin_->BaseURL()))), "");

  // The listing's id is the time of the read in Unix seconds. Taking the clock on both sides
  // allows for a second passing meanwhile: with 1000 before and 1001 after, either id is right.
  std::time_t before = std::time(nullptr);
  auto resp = ReadRuleListing();
  std::time_t after = std::time(nullptr);
  ASSERT_EQ(Summaries(resp.diagnostics()), "");

  Value state = Decode(resp.state(), GatewayType());
  long long id = std::stoll(state.Find("id")->string_value());
  EXPECT_GE(id, before);
  EXPECT_LE(id, after);

  const Value* web = nullptr;
  for (const Value& g : state.Find("gateways")->elements()) {
    if (g.Find("id")->number_value().ToInt64() == first) web = &g;
  }
  ASSERT_NE(web, nullptr) << state.DebugString();
  EXPECT_EQ(web->Find("name")->string_value(), "web");
  EXPECT_EQ(web->Find("kind")->string_value(), "instance");
  EXPECT_EQ(web->Find("fulfilment")->string_value(), "spot");
  EXPECT_EQ(web->Find("idle_time_mins")->number_value().ToInt64(), 30);
  EXPECT_TRUE(web->Find("disabled")->bool_value());
  EXPECT_EQ(*web->Find("custom_domains"),
            Value::List({Value::String("a.example.com"), Value::String("b.example.com")}));

  auto requests = standin_->Requests();
  // Exactly one request shows that configuring contacts the service not at all and that a single
  // GET fetches the listing.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/accounts/acct-1/slumberwatch/rules");
  EXPECT_EQ(requests[0].query, "accountIdentifier=acct-1");
  auto key = requests[0].headers.find("X-Api-Key");
  ASSERT_NE(key, requests[0].headers.end());
  EXPECT_EQ(key->second, kKey);
}

// Error bodies that parse as JSON are printed after the status as a map with sorted keys, which is
// why `errors` precedes `success` in the first case although the body has them the other way
// round. A body that is not JSON gives the parse error instead, without the status. Where the
// answer does not fit the schema, mostly just the attribute path is checked: in "wrong kind" the
// first item is valid and the second has a numeric name, hence gateways.1.name.
TEST_F(GatewayTest, EachFailureIsOneDiagnostic) {
  struct Case {
    const char* name;
    int status;
    const char* content_type;
    const char* body;
    const char* summary;  // exact, or a part of it when `contains`
    bool contains;
  } cases[] = {
      {"failed envelope", 401, "application/json", R"({"success":false,"errors":[]})",
       "Error fetching data. 401. map[errors:[] success:false]", false},
      {"not found", 404, "application/json", R"({"success":false})",
       "Error fetching data. 404. map[success:false]", false},
      {"html page", 500, "text/html", "<html><body>Internal error</body></html>",
       "invalid character '<' looking for beginning of value", false},
      {"empty body", 204, "", "", "EOF", false},
      {"extra member", 200, "application/json",
       R"({"response":[{"id":1,"name":"a","cloud_account_id":"x"}]})",
       "gateways.0.cloud_account_id", true},
      {"wrong kind", 200, "application/json", R"({"response":[{"id":1},{"name":7}]})",
       "gateways.1.name", true},
      {"not a list", 200, "application/json", R"({"response":{"id":1}})", "gateways", true},
      {"array body", 200, "application/json", R"([1,2])", "object", true},
  };
  // One configuration serves all the cases, since the process keeps it between reads; a failed
  // read must not disturb the next one.
  ASSERT_EQ(Configure(ProviderBlock(Value::String(standin_->BaseURL()))), "");
  for (const auto& c : cases) {
    standin_->ScriptResponse(c.status, c.body, c.content_type);
    auto resp = ReadRuleListing();
    // This must be fatal: the lines below index the first diagnostic.
    ASSERT_EQ(resp.diagnostics_size(), 1) << c.name << ": " << Summaries(resp.diagnostics());
    EXPECT_EQ(resp.diagnostics(0).severity(), tfplugin5::Diagnostic::ERROR) << c.name;
    const std::string& summary = resp.diagnostics(0).summary();
    if (c.contains) {
      EXPECT_NE(summary.find(c.summary), std::string::npos) << c.name << ": " << summary;
    } else {
      EXPECT_EQ(summary, c.summary) << c.name;
    }
  }
}

TEST_F(GatewayTest, AFailedWriteIsLoggedOnTheProcesssOwnStandardError) {
  ASSERT_EQ(Configure(ProviderBlock(Value::String(standin_->BaseURL()))), "");
  // `region` is not an attribute of a gateway, so storing the item fails although the service
  // answered 200.
  standin_->ScriptResponse(200, R"({"response":[{"id":1,"region":"x"}]})");
  ASSERT_EQ(ReadRuleListing().diagnostics_size(), 1);
  // The log line travels by the process's own standard error, separately from the gRPC response,
  // and may arrive after it; hence the wait of up to five seconds. The forwarded stream is
  // inspected only afterwards, once the line is known to have been written.
  EXPECT_TRUE(plugin_->process().WaitForStderr("[ERROR] setting state: gateways.0.region",
                                               std::chrono::seconds(5)))
      << plugin_->process().StderrText();
  EXPECT_EQ(plugin_->StderrText().find("setting state"), std::string::npos)
      << "the standard logger must not write into the forwarded stream";
}

TEST_F(GatewayTest, AWrongKeyIsReportedWithTheStatusAndBody) {
  // Configuring succeeds with a wrong key because it checks only that a token is given; the
  // service first sees the key on the read.
  ASSERT_EQ(Configure(ProviderBlock(Value::String(standin_->BaseURL()), "wrong-key")), "");
  auto resp = ReadRuleListing();
  ASSERT_EQ(resp.diagnostics_size(), 1);
  EXPECT_EQ(resp.diagnostics(0).summary().rfind("Error fetching data. 401. map[", 0), 0u)
      << resp.diagnostics(0).summary();
}

TEST_F(GatewayTest, EmptyAndNullListingsAreEmptyLists) {
  ASSERT_EQ(Configure(ProviderBlock(Value::String(standin_->BaseURL()))), "");
  // The four bodies are an empty list, a missing member, a null member and a null document. Each
  // must give an empty list rather than null, and still an id.
  for (const char* body : {R"({"response":[]})", R"({})", R"({"response":null})", "null"}) {
    standin_->ScriptResponse(200, body);
    auto resp = ReadRuleListing();
    ASSERT_EQ(Summaries(resp.diagnostics()), "") << body;
    Value state = Decode(resp.state(), GatewayType());
    EXPECT_EQ(state.Find("gateways")->DebugString(), "[]") << body;
    EXPECT_FALSE(state.Find("id")->string_value().empty()) << body;
  }
}

TEST_F(GatewayTest, NumbersAreTruncatedTowardsZero) {
  ASSERT_EQ(Configure(ProviderBlock(Value::String(standin_->BaseURL()))), "");
  standin_->ScriptResponse(
      200, R"({"response":[{"id":12.9,"org_id":-3.7,"created_by":7,"name":null}]})");
  auto resp = ReadRuleListing();
  ASSERT_EQ(Summaries(resp.diagnostics()), "");
  Value state = Decode(resp.state(), GatewayType());
  const Value& item = state.Find("gateways")->elements().at(0);
  // Truncation and rounding down differ only below zero: -3.7 must become -3, where rounding down
  // would give -4. The null name is accepted without a diagnostic.
  EXPECT_EQ(item.Find("id")->number_value().ToInt64(), 12);
  EXPECT_EQ(item.Find("org_id")->number_value().ToInt64(), -3);
  EXPECT_EQ(item.Find("created_by")->number_value().ToInt64(), 7);
}

// The stand-in's HTTP library refuses request targets with several "?", so
// this case captures the raw request line with a one-shot listener.
TEST_F(GatewayTest, TheAccountIdentifierIsSentUnchanged) {
  testsupport::OneRequestHttpServer server(R"({"response":[]})");
  ASSERT_EQ(Configure(ProviderBlock(Value::String(server.BaseURL()), kKey, "a/b?c")), "");
  auto resp = ReadRuleListing();
  ASSERT_EQ(Summaries(resp.diagnostics()), "");
  // Escaping would have turned the slash into %2F and the question mark into %3F. Both must appear
  // raw in the path as well as in the query.
  EXPECT_EQ(server.RequestLine(),
            "GET /accounts/a/b?c/slumberwatch/rules?accountIdentifier=a/b?c HTTP/1.1");
}

TEST_F(GatewayTest, ABaseUrlEndingInASlashKeepsIt) {
  ASSERT_EQ(Configure(ProviderBlock(Value::String(standin_->BaseURL() + "/"))), "");
  standin_->ScriptResponse(200, R"({"response":[]})");
  auto resp = ReadRuleListing();
  ASSERT_EQ(Summaries(resp.diagnostics()), "");
  auto requests = standin_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The request path starts with its own slash and is appended to the base URL as it stands, so a
  // base ending in one gives two.
  EXPECT_EQ(requests[0].path, "//accounts/acct-1/slumberwatch/rules");
}

TEST_F(GatewayTest, ReadBeforeConfigureReportsConfigIsNotSet) {
  // SetUp starts a new process for every test, so no configuration from an earlier test can be
  // present here.
  auto resp = ReadRuleListing();
  ASSERT_EQ(resp.diagnostics_size(), 1);
  EXPECT_EQ(resp.diagnostics(0).summary(), "config is not set");
}

}  // namespace
}  // namespace tf
