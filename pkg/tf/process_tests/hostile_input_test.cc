// What whatever answers at api_url, a slip in the provider block, or bytes
// from Terraform can do to the provider process: nothing worse than one
// clear error diagnostic.
// Driven as Terraform drives the provider, through the plugin process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include "framework/plugin/testing/plugin_client.h"
#include "framework/sdk/schema.h"
#include "framework/tf5server/valid_utf8.h"
#include "framework/values/msgpack_codec.h"
#include "pkg/tf/process_tests/plugin_process_fixture.h"
#include "pkg/tf/provider.h"
#include "standin/standin_server.h"
#include "testsupport/silent_http_server.h"

namespace tf {
namespace {

using framework::Block;
using framework::Schema;
using framework::Type;
using framework::Value;
using framework::plugin::testing::PluginClient;

constexpr const char* kKey = testing::kStandinApiKey;

tfplugin5::DynamicValue Encode(const Value& value, const Type& type) {
  std::string bytes;
  framework::Status status = framework::EncodeMsgpack(value, type, &bytes);
  EXPECT_TRUE(status.ok()) << status.message();
  tfplugin5::DynamicValue dv;
  dv.set_msgpack(std::move(bytes));
  return dv;
}

std::string NestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class HostileInputTest : public testing::PluginProcessTest {
 protected:
  // One retry: enough to show retrying, and a refused connection costs one
  // real wait rather than four.
  void Configure(const std::string& api_url, const std::string& token = kKey) {
    grpc::ClientContext ctx;
    tfplugin5::Configure::Request req;
    tfplugin5::Configure::Response resp;
    req.set_terraform_version("1.11.4");
    *req.mutable_config() = Encode(Value::Object({{"token", Value::String(token)},
                                                  {"api_url", Value::String(api_url)},
                                                  {"account_identifier", Value::String("acct-1")},
                                                  {"max_retries", Value::Int(1)}}),
                                   Provider().schema.ImpliedType());
    grpc::Status rpc = plugin_->provider().Configure(&ctx, req, &resp);
    ASSERT_TRUE(rpc.ok()) << rpc.error_message();
    ASSERT_EQ(resp.diagnostics_size(), 0) << resp.diagnostics(0).summary();
  }

  // Reads qz_gateway; expects exactly one error diagnostic and returns its
  // summary.
  std::string ReadGatewaysError() {
    Block block = Provider().data_sources.at("qz_gateway").schema;
    block.Add("id", Schema::String().Optional().Computed());
    grpc::ClientContext ctx;
    tfplugin5::ReadDataSource::Request req;
    tfplugin5::ReadDataSource::Response resp;
    req.set_type_name("qz_gateway");
    *req.mutable_config() = Encode(
        Value::Object({{"gateways", Value::Null()}, {"id", Value::Null()}}), block.ImpliedType());
    grpc::Status rpc = plugin_->provider().ReadDataSource(&ctx, req, &resp);
    EXPECT_TRUE(rpc.ok()) << rpc.error_message();
    EXPECT_EQ(resp.diagnostics_size(), 1);
    if (resp.diagnostics_size() < 1) return "";
    EXPECT_EQ(resp.diagnostics(0).severity(), tfplugin5::Diagnostic::ERROR);
    return resp.diagnostics(0).summary();
  }
};

TEST_F(HostileInputTest, DeeplyNestedAnswersFailWithOneDiagnostic) {
  const std::string too_deep =
      "invalid character '[' exceeded max depth (1000 nested arrays and objects)";
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string summary_part;  // of the one diagnostic
  };
  const Case cases[] = {
      // Once printed by a recursive printer, and freed by a recursive
      // destructor: both overflowed the stack.
      {"error answer far past the limit", 500, R"({"errors":)" + NestedArrays(100000) + "}",
       too_deep},
      {"listing far past the limit", 200, R"({"response":)" + NestedArrays(300000) + "}", too_deep},
      {"error answer at the limit", 500, R"({"errors":)" + NestedArrays(999) + "}",
       "Error fetching data. 500. map[errors:[[[["},
      {"listing at the limit", 200, R"({"response":)" + NestedArrays(999) + "}", "gateways"},
  };
  Configure(standin_->BaseURL());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin_->ScriptResponse(c.status, c.body);
    std::string summary = ReadGatewaysError();
    EXPECT_NE(summary.find(c.summary_part), std::string::npos) << summary.substr(0, 200);
  }
}

TEST_F(HostileInputTest, PasswordInApiUrlIsNotShown) {
  Configure("http://user:pa55word@127.0.0.1:1");
  std::string summary = ReadGatewaysError();
  EXPECT_EQ(summary.rfind("Get \"http://user:***@127.0.0.1:1/accounts/acct-1/slumberwatch/rules?"
                          "accountIdentifier=acct-1\": ",
                          0),
            0u)
      << summary;
  EXPECT_EQ(summary.find("pa55word"), std::string::npos) << summary;
  // The refused connection was retried once, and the provider's log says
  // so without the password either.
  ASSERT_TRUE(plugin_->process().WaitForStderr("attempt 1 of 2 failed", std::chrono::seconds(10)))
      << plugin_->process().StderrText();
  const std::string log = plugin_->process().StderrText();
  EXPECT_NE(log.find("Get \"http://user:***@127.0.0.1:1/accounts/acct-1/"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("pa55word"), std::string::npos) << log;
}

TEST_F(HostileInputTest, LineBreakInTokenIsRefusedBeforeSending) {
  for (const std::string token : {"k\r\nX-Injected: yes", "secret-key\n"}) {
    SCOPED_TRACE(token);
    Configure(standin_->BaseURL(), token);
    EXPECT_EQ(ReadGatewaysError(),
              "Get \"" + standin_->BaseURL() +
                  "/accounts/acct-1/slumberwatch/rules?accountIdentifier=acct-1\": net/http: "
                  "invalid header field value for \"X-Api-Key\"");
  }
  EXPECT_TRUE(standin_->Requests().empty());
}

TEST_F(HostileInputTest, StopEndsARequestStuckOnTheService) {
  testsupport::SilentHttpServer silent;
  Configure(silent.BaseURL());
  // The read's own limit is 60 s; only Stop can end it with this text.
  auto read = std::async(std::launch::async, [this] { return ReadGatewaysError(); });
  ASSERT_TRUE(silent.WaitForRequests(0, std::chrono::seconds(30)));
  grpc::ClientContext ctx;
  tfplugin5::Stop::Request req;
  tfplugin5::Stop::Response resp;
  ASSERT_TRUE(plugin_->provider().Stop(&ctx, req, &resp).ok());
  EXPECT_EQ(read.get(), "Get \"" + silent.BaseURL() +
                            "/accounts/acct-1/slumberwatch/rules?accountIdentifier=acct-1\": "
                            "context canceled");
}

TEST_F(HostileInputTest, DiagnosticsQuotingInvalidUtf8AreValidUtf8) {
  // The data source's configuration with an attribute its schema lacks,
  // named by two bytes that are not UTF-8: {"gateways": nil, "id": nil,
  // "\xff\xfe": nil}.
  std::string config = "\x83";
  for (const std::string name : {"gateways", "id", "\xff\xfe"}) {
    config += static_cast<char>(0xa0 | name.size());
    config += name + "\xc0";
  }
  grpc::ClientContext ctx;
  tfplugin5::ValidateDataSourceConfig::Request req;
  tfplugin5::ValidateDataSourceConfig::Response resp;
  req.set_type_name("qz_gateway");
  req.mutable_config()->set_msgpack(config);
  grpc::Status rpc = plugin_->provider().ValidateDataSourceConfig(&ctx, req, &resp);
  // Before the fix the answer did not even parse here.
  ASSERT_TRUE(rpc.ok()) << rpc.error_message();
  ASSERT_EQ(resp.diagnostics_size(), 1);
  const std::string& summary = resp.diagnostics(0).summary();
  EXPECT_EQ(framework::ValidUtf8(summary), summary);
  EXPECT_NE(summary.find("\xef\xbf\xbd\xef\xbf\xbd"), std::string::npos) << summary;
}

}  // namespace
}  // namespace tf
