// The windows_amd64 executables (scripts/build-windows.sh) run under Wine and
// driven as Terraform drives a plugin: handshake, mutual TLS, the provider's
// schema, configuration against the HTTPS stand-in, a read of qz_gateway,
// forwarded standard output and error, Shutdown and exit status 0.
//
// WINDOWS_BUILD_DIR holds terraform-provider-marlock-rvo.exe and
// fake_provider_plugin.exe (whose Configure writes its input to standard
// output or error, see framework/plugin/testing/fake_provider_plugin.cc).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "framework/plugin/testing/dynamic_value.h"
#include "framework/plugin/testing/plugin_client.h"
#include "framework/plugin/testing/provider_calls.h"
#include "framework/sdk/schema.h"
#include "pkg/tf/provider.h"
#include "standin/standin_server.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"

namespace tf {
namespace {

using framework::Type;
using framework::Value;
using framework::plugin::testing::PluginClient;
using framework::plugin::testing::PluginClientOptions;
using namespace std::chrono_literals;

constexpr char kKey[] = "wine-key";
constexpr char kAccount[] = "acct-wine";
const std::string kBuildDir = WINDOWS_BUILD_DIR;

// The Windows view of a path of this machine: Wine maps its root to Z:.
std::string WindowsPath(const std::string& path) { return "Z:" + path; }

class WineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    wine_prefix_ = new testsupport::TempDir("wine-prefix");
    cert_dir_ = new testsupport::TempDir("wine-ca");
    standin::Options options;
    options.api_key = kKey;
    options.tls = true;
    options.cert_out = cert_dir_->File("standin.pem");
    std::string error;
    standin_ = standin::Server::Start(options, &error).release();
    ASSERT_NE(standin_, nullptr) << error;
  }

  static void TearDownTestSuite() {
    // Wine's server lingers after its last program; end it before its
    // prefix goes.
    auto server = testsupport::ChildProcess::Spawn(WINESERVER, {"-k"}, WineEnvironment());
    if (server.ok()) (void)(*server)->Wait(30s);
    delete standin_;
    delete cert_dir_;
    delete wine_prefix_;
  }

  static testsupport::EnvChanges WineEnvironment() {
    return {{"WINEPREFIX", wine_prefix_->path().string()},
            {"WINEDEBUG", "-all"},
            {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
  }

  // Starts `exe` under Wine with the plugin environment. The first start
  // also creates the Wine prefix, which takes a while.
  std::unique_ptr<PluginClient> StartUnderWine(const std::string& exe) {
    PluginClientOptions options;
    options.args = {kBuildDir + "/" + exe};
    options.env = WineEnvironment();
    // Only the stand-in's certificate: the service client reads
    // CURL_CA_BUNDLE before SSL_CERT_FILE, and a bundle or directory this
    // machine names (Wine reaches its files too) would be used instead.
    options.env["CURL_CA_BUNDLE"] = std::nullopt;
    options.env["SSL_CERT_DIR"] = std::nullopt;
    options.env["SSL_CERT_FILE"] = WindowsPath(cert_dir_->File("standin.pem"));
    options.handshake_timeout = 300s;
    auto client = PluginClient::Start(WINE64, options);
    EXPECT_TRUE(client.ok()) << client.status().message();
    return client.ok() ? std::move(client).value() : nullptr;
  }

  // Shutdown, then the process must end by itself with status 0.
  void ShutDown(PluginClient& plugin) {
    EXPECT_TRUE(plugin.Shutdown().ok());
    auto status = plugin.Wait(60s);
    ASSERT_TRUE(status.ok()) << status.status().message();
    EXPECT_EQ(*status, 0) << plugin.process().StderrText();
  }

  static testsupport::TempDir* wine_prefix_;
  static testsupport::TempDir* cert_dir_;
  static standin::Server* standin_;
};

testsupport::TempDir* WineTest::wine_prefix_ = nullptr;
testsupport::TempDir* WineTest::cert_dir_ = nullptr;
standin::Server* WineTest::standin_ = nullptr;

TEST_F(WineTest, ProviderServesTheGatewayListingOverMutualTls) {
  std::string error;
  int64_t id = standin_->AddRule(
      kAccount, R"({"name":"from-wine","kind":"instance","fulfilment":"spot","idle_time_mins":15})",
      &error);
  ASSERT_GE(id, 0) << error;

  std::unique_ptr<PluginClient> plugin = StartUnderWine("terraform-provider-marlock-rvo.exe");
  ASSERT_NE(plugin, nullptr);
  // The same handshake as on Linux: TCP on the loopback address, gRPC, and
  // the certificate our client trusts alone (Start dialled with it).
  EXPECT_EQ(plugin->handshake().core_version, 1);
  EXPECT_EQ(plugin->handshake().app_version, 5);
  EXPECT_EQ(plugin->handshake().network, "tcp");
  EXPECT_EQ(plugin->handshake().address.rfind("127.0.0.1:", 0), 0u) << plugin->handshake().address;
  EXPECT_EQ(plugin->handshake().protocol, "grpc");
  EXPECT_FALSE(plugin->handshake().certificate_der.empty());

  tfplugin5::GetProviderSchema::Response schema;
  {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 60s);
    grpc::Status status =
        plugin->provider().GetSchema(&context, tfplugin5::GetProviderSchema::Request(), &schema);
    ASSERT_TRUE(status.ok()) << status.error_message();
  }
  EXPECT_TRUE(schema.data_source_schemas().contains("qz_gateway"));
  EXPECT_TRUE(schema.resource_schemas().contains("marlock-rvo_slumberwatch_rule"));
  EXPECT_TRUE(schema.resource_schemas().contains("qz_compute_group"));

  // HTTPS to the stand-in, trusting its certificate through SSL_CERT_FILE.
  Value block = Value::Object({{"token", Value::String(kKey)},
                               {"api_url", Value::String(standin_->BaseURL())},
                               {"account_identifier", Value::String(kAccount)}});
  auto configured = framework::plugin::testing::ConfigureProvider(plugin->provider(), block,
                                                                  Provider().schema.ImpliedType());
  ASSERT_TRUE(configured.ok()) << configured.status().message();
  EXPECT_EQ(configured->diagnostics, "");

  Type gateway_type =
      framework::WithIdAttribute(Provider().data_sources.at("qz_gateway").schema).ImpliedType();
  auto read = framework::plugin::testing::ReadDataSource(
      plugin->provider(), "qz_gateway",
      Value::Object({{"gateways", Value::Null()}, {"id", Value::Null()}}), gateway_type);
  ASSERT_TRUE(read.ok()) << read.status().message();
  ASSERT_EQ(framework::plugin::testing::DiagnosticSummaries(read->diagnostics()), "")
      << plugin->process().StderrText();
  auto state = framework::plugin::testing::FromDynamicValue(read->state(), gateway_type);
  ASSERT_TRUE(state.ok()) << state.status().message();
  bool found = false;
  for (const Value& gateway : state->Find("gateways")->elements()) {
    if (gateway.Find("id")->number_value().ToInt64() != id) continue;
    found = true;
    EXPECT_EQ(gateway.Find("name")->string_value(), "from-wine");
    EXPECT_EQ(gateway.Find("idle_time_mins")->number_value().ToInt64(), 15);
  }
  EXPECT_TRUE(found) << state->DebugString();

  ShutDown(*plugin);
}

TEST_F(WineTest, OutputInsideThePluginArrivesAsForwardedStdio) {
  std::unique_ptr<PluginClient> plugin =
      StartUnderWine("framework/plugin/fake_provider_plugin.exe");
  ASSERT_NE(plugin, nullptr);
  // Configure writes its text with fwrite to the C runtime's stdout, or after
  // "stderr:" to its stderr; the line ends must arrive untranslated.
  const std::string to_stdout = "to stdout\nsecond line\n";
  const std::string to_stderr = "to stderr\n";
  for (const std::string& text : {to_stdout, "stderr:" + to_stderr}) {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 60s);
    tfplugin5::Configure::Request request;
    request.set_terraform_version(text);
    tfplugin5::Configure::Response response;
    ASSERT_TRUE(plugin->provider().Configure(&context, request, &response).ok());
  }
  // Waits for as many bytes as expected: translated line ends would make
  // more, and the comparisons below tell.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline &&
         (plugin->StdoutText().size() < to_stdout.size() ||
          plugin->StderrText().size() < to_stderr.size())) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(plugin->StdoutText(), to_stdout);
  EXPECT_EQ(plugin->StderrText(), to_stderr);
  // Nothing of it went to the process's own standard output, where only the
  // handshake line belongs.
  EXPECT_EQ(plugin->process().StdoutText().find("to stdout"), std::string::npos);

  ShutDown(*plugin);
}

}  // namespace
}  // namespace tf
