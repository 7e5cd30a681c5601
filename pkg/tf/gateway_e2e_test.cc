// The provider block and the gateway listing driven as Terraform drives
// them: through the plugin process, over mutual TLS, against the service
// stand-in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "framework/plugin/testing/plugin_client.h"
#include "framework/values/msgpack_codec.h"
#include "framework/sdk/schema.h"
#include "pkg/tf/provider.h"
#include "standin/standin_server.h"

namespace tf {
namespace {

using framework::Block;
using framework::Schema;
using framework::Type;
using framework::Value;
using framework::plugin::testing::PluginClient;

constexpr char kKey[] = "secret-key";
constexpr char kAccount[] = "acct-1";

Type ProviderType() { return Provider().schema.ImpliedType(); }

// The listing's own schema doesn't declare `id`, yet the configuration sent and the state returned
// both carry it. It is added to a copy here, since both sides must encode and decode with the same
// object type.
Type GatewayType() {
  Block block = Provider().data_sources.at("qz_gateway").schema;
  block.Add("id", Schema::String().Optional().Computed());
  return block.ImpliedType();
}

// A failed encoding is recorded as a test failure but doesn't stop the caller, which then sends
// whatever bytes were produced.
tfplugin5::DynamicValue Encode(const Value& value, const Type& type) {
  std::string bytes;
  framework::Status status = framework::EncodeMsgpack(value, type, &bytes);
  EXPECT_TRUE(status.ok()) << status.message();
  tfplugin5::DynamicValue dv;
  dv.set_msgpack(std::move(bytes));
  return dv;
}

// On a decoding failure the caller gets a default Value, so the failure recorded here is the first
// thing to look at when later lookups go wrong.
Value Decode(const tfplugin5::DynamicValue& dv, const Type& type) {
  auto value = framework::DecodeMsgpack(dv.msgpack(), type);
  EXPECT_TRUE(value.ok()) << value.status().message();
  return value.ok() ? *value : Value();
}

// A provider block; a null `api_url` leaves the attribute out.
Value ProviderBlock(const Value& api_url, const std::string& token = kKey,
                    const std::string& account = kAccount) {
  // All three attributes are present in the object even when `api_url` is null; null is how an
  // attribute left out of the configuration is represented.
  return Value::Object({{"token", Value::String(token)},
                        {"api_url", api_url},
                        {"account_identifier", Value::String(account)}});
}

// The result is empty exactly when there are no diagnostics, which is why tests compare it with ""
// to check for success.
std::string Summaries(const google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>& diags) {
  std::string out;
  for (const auto& d : diags) out += "[" + d.summary() + "]";
  return out;
}

// Answers one HTTP request with status 200 and `body`, and keeps the
// request line it received.
class OneShotHttpServer {
 public:
  // The zeroed address leaves the port at 0, so the kernel picks a free one, and getsockname()
  // reads it back. The socket already listens before the thread starts, so a client that connects
  // before accept() runs is queued and not refused.
  explicit OneShotHttpServer(std::string body) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(listen(listener_, 1), 0);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts last, once `listener_` and `port_` are set. It takes the body by move and
    // handles a single connection.
    thread_ = std::thread([this, body = std::move(body)] {
      int conn = accept(listener_, nullptr, nullptr);
      // This is also the way out when the destructor shuts the listener down before a client has
      // connected.
      if (conn < 0) return;
      std::string request;
      char buf[4096];
      // A request may arrive in several pieces, so reading goes on until the blank line that ends
      // the headers. A closed connection or a read error ends the loop with what has arrived so
      // far.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(conn, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      {
        // The line is stored before the answer is written, so a client that has its answer can
        // rely on RequestLine() being filled.
        std::lock_guard<std::mutex> lock(mu_);
        request_line_ = request.substr(0, request.find("\r\n"));
      }
      // The exact length and the closing of the connection tell the client where the answer ends
      // and that the connection can't be reused.
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      (void)!write(conn, answer.data(), answer.size());
      close(conn);
    });
  }
  ~OneShotHttpServer() {
    // If no request ever came, the thread still waits in accept(); shutting the listener down ends
    // that wait so that join() can return. The join is required, because destroying a joinable
    // std::thread terminates the program.
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string RequestLine() {
    std::lock_guard<std::mutex> lock(mu_);
    return request_line_;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::string request_line_;
};

class GatewayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    standin::Options options;
    options.api_key = kKey;
    std::string error;
    standin_ = standin::Server::Start(options, &error).release();
    ASSERT_NE(standin_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }

  void SetUp() override {
    // The release build is checked by pointing this variable at it.
    const char* override_path = std::getenv("PROVIDER_EXECUTABLE_UNDER_TEST");
    // An empty variable counts as unset and falls back to the executable built in as
    // PROVIDER_EXECUTABLE.
    auto client = PluginClient::Start(override_path != nullptr && *override_path != '\0'
                                          ? override_path
                                          : PROVIDER_EXECUTABLE);
    // When this fails, `plugin_` stays null, which TearDown() checks before using it.
    ASSERT_TRUE(client.ok()) << client.status().message();
    plugin_ = std::move(client).value();
    standin_->ClearRequests();
    standin_->ClearScriptedResponses();
  }

  void TearDown() override {
    if (plugin_ == nullptr) return;
    // The process is asked to stop first and then waited for, so every test that started one also
    // checks that it exits with code 0.
    EXPECT_TRUE(plugin_->Shutdown().ok());
    auto status = plugin_->Wait();
    ASSERT_TRUE(status.ok()) << status.status().message();
    EXPECT_EQ(*status, 0);
  }

  // PrepareProviderConfig then Configure, as Terraform calls them; returns
  // the diagnostics' summaries and the prepared block.
  std::string Configure(const Value& block, Value* prepared = nullptr) {
    // A grpc::ClientContext serves one call only, hence the second one below for Configure.
    grpc::ClientContext prepare_ctx;
    tfplugin5::PrepareProviderConfig::Request prepare_req;
    tfplugin5::PrepareProviderConfig::Response prepare_resp;
    *prepare_req.mutable_config() = Encode(block, ProviderType());
    grpc::Status rpc = plugin_->provider().PrepareProviderConfig(&prepare_ctx, prepare_req,
                                                                 &prepare_resp);
    EXPECT_TRUE(rpc.ok()) << rpc.error_message();
    // Configure is not called after diagnostics from the preparation, so the returned text comes
    // from one of the two calls and never from both. `prepared` is then left untouched.
    if (!prepare_resp.diagnostics().empty()) return Summaries(prepare_resp.diagnostics());
    // The block that goes on to Configure is the prepared one and not the caller's, because the
    // default for `api_url` is filled in during preparation.
    Value ready = Decode(prepare_resp.prepared_config(), ProviderType());
    if (prepared != nullptr) *prepared = ready;

    grpc::ClientContext ctx;
    tfplugin5::Configure::Request req;
    tfplugin5::Configure::Response resp;
    req.set_terraform_version("1.11.4");
    *req.mutable_config() = Encode(ready, ProviderType());
    rpc = plugin_->provider().Configure(&ctx, req, &resp);
    EXPECT_TRUE(rpc.ok()) << rpc.error_message();
    return Summaries(resp.diagnostics());
  }

  // Only a transport failure is reported here; the provider's own diagnostics stay in the response
  // for the caller to check. Both attributes are sent as null, since the provider computes them.
  tfplugin5::ReadDataSource::Response ReadGateways() {
    grpc::ClientContext ctx;
    tfplugin5::ReadDataSource::Request req;
    tfplugin5::ReadDataSource::Response resp;
    req.set_type_name("qz_gateway");
    *req.mutable_config() =
        Encode(Value::Object({{"gateways", Value::Null()}, {"id", Value::Null()}}), GatewayType());
    grpc::Status rpc = plugin_->provider().ReadDataSource(&ctx, req, &resp);
    EXPECT_TRUE(rpc.ok()) << rpc.error_message();
    return resp;
  }

  static standin::Server* standin_;
  std::unique_ptr<PluginClient> plugin_;
};

standin::Server* GatewayTest::standin_ = nullptr;

TEST_F(GatewayTest, ConfigureAppliesTheDefaultOnlyWhenApiUrlIsAbsent) {
  Value prepared;
  EXPECT_EQ(Configure(ProviderBlock(Value::Null()), &prepared), "");
  EXPECT_EQ(prepared.Find("api_url")->string_value(), "https://api.example.com");
}

TEST_F(GatewayTest, ConfigureKeepsAnEmptyApiUrlAndTheReadThenFails) {
  Value prepared;
  // An empty string is set, not absent, so the default is not applied and configuring succeeds.
  // The mistake surfaces only in the read, which fails before it sends a request.
  EXPECT_EQ(Configure(ProviderBlock(Value::String("")), &prepared), "");
  EXPECT_EQ(prepared.Find("api_url")->string_value(), "");
  auto resp = ReadGateways();
  ASSERT_EQ(resp.diagnostics_size(), 1);
  EXPECT_EQ(resp.diagnostics(0).severity(), tfplugin5::Diagnostic::ERROR);
  EXPECT_TRUE(standin_->Requests().empty());
}

TEST_F(GatewayTest, ConfigureRejectsAnUnparsableApiUrl) {
  // Nothing stands before the colon, so the URL has no scheme. The helper returns the diagnostics
  // of either call, so this doesn't fix which of the two refuses it.
  EXPECT_EQ(Configure(ProviderBlock(Value::String("://api.example.com"))),
            "[parse \"://api.example.com\": missing protocol scheme]");
}

TEST_F(GatewayTest, ReadsTheListingIntoState) {
  std::string error;
  // The result is the new rule's ID, used further down to find the rule again; a negative value
  // means failure.
  int64_t first = standin_->AddRule(
      kAccount, R"({"name":"web","kind":"instance","fulfilment":"spot","idle_time_mins":30,
                   "custom_domains":["a.example.com","b.example.com"],"disabled":true})",
      &error);
  ASSERT_GE(first, 0) << error;
  ASSERT_EQ(Configure(ProviderBlock(Value::String(standin_->BaseURL()))), "");

  // The two times enclose the read, so the ID must lie between them, either bound included.
  std::time_t before = std::time(nullptr);
  auto resp = ReadGateways();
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
  // One read makes exactly one request; configuring the provider made none, as the record was
  // cleared in SetUp().
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/accounts/acct-1/slumberwatch/rules");
  EXPECT_EQ(requests[0].query, "accountIdentifier=acct-1");
  auto key = requests[0].headers.find("X-Api-Key");
  ASSERT_NE(key, requests[0].headers.end());
  EXPECT_EQ(key->second, kKey);
}

TEST_F(GatewayTest, EachFailureIsOneDiagnostic) {
  // Exact summaries pin down texts such as the sorted members of a failed answer; `contains` is
  // for cases where only the place or kind of the error matters. A body that can't be decoded
  // gives the decoding error whatever its status: the HTML page came with 500 and the empty body
  // with 204. In "wrong kind" the first element fits and the second doesn't, so the path names
  // index 1.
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
  // Configuring once is enough, since the plugin process keeps the configuration for all the reads
  // in the loop.
  ASSERT_EQ(Configure(ProviderBlock(Value::String(standin_->BaseURL()))), "");
  for (const auto& c : cases) {
    standin_->ScriptResponse(c.status, c.body, c.content_type);
    auto resp = ReadGateways();
    // The case name is part of the message because all the cases run through the same lines.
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
  standin_->ScriptResponse(200, R"({"response":[{"id":1,"region":"x"}]})");
  ASSERT_EQ(ReadGateways().diagnostics_size(), 1);
  // The log line reaches the test from another process and may come after the response, so the
  // test waits up to five seconds for it instead of looking once.
  EXPECT_TRUE(plugin_->process().WaitForStderr("[ERROR] setting state: gateways.0.region",
                                               std::chrono::seconds(5)))
      << plugin_->process().StderrText();
  // This is checked after the line has been seen on the process's own standard error, so the write
  // is known to have happened by then.
  EXPECT_EQ(plugin_->StderrText().find("setting state"), std::string::npos)
      << "the standard logger must not write into the forwarded stream";
}

TEST_F(GatewayTest, AWrongKeyIsReportedWithTheStatusAndBody) {
  // Configuring accepts any key without complaint; a wrong one shows up only when the service
  // answers the read.
  ASSERT_EQ(Configure(ProviderBlock(Value::String(standin_->BaseURL()), "wrong-key")), "");
  auto resp = ReadGateways();
  ASSERT_EQ(resp.diagnostics_size(), 1);
  // rfind() with position 0 can match only at the start, so this is a prefix test. It fixes the
  // status and the form of the body but leaves the body's members open.
  EXPECT_EQ(resp.diagnostics(0).summary().rfind("Error fetching data. 401. map[", 0), 0u)
      << resp.diagnostics(0).summary();
}

TEST_F(GatewayTest, EmptyAndNullListingsAreEmptyLists) {
  ASSERT_EQ(Configure(ProviderBlock(Value::String(standin_->BaseURL()))), "");
  // An empty list, a missing member, a null member and a body that is just null all count as a
  // listing without rules. State then holds an empty list and not null, and the ID is still
  // written.
  for (const char* body : {R"({"response":[]})", R"({})", R"({"response":null})", "null"}) {
    standin_->ScriptResponse(200, body);
    auto resp = ReadGateways();
    ASSERT_EQ(Summaries(resp.diagnostics()), "") << body;
    Value state = Decode(resp.state(), GatewayType());
    EXPECT_EQ(state.Find("gateways")->DebugString(), "[]") << body;
    EXPECT_FALSE(state.Find("id")->string_value().empty()) << body;
  }
}

TEST_F(GatewayTest, NumbersAreTruncatedTowardsZero) {
  ASSERT_EQ(Configure(ProviderBlock(Value::String(standin_->BaseURL()))), "");
  // 12.9 becomes 12, and -3.7 becomes -3, where rounding down would give -4. The null name is
  // accepted without a diagnostic.
  standin_->ScriptResponse(
      200, R"({"response":[{"id":12.9,"org_id":-3.7,"created_by":7,"name":null}]})");
  auto resp = ReadGateways();
  ASSERT_EQ(Summaries(resp.diagnostics()), "");
  Value state = Decode(resp.state(), GatewayType());
  // The reference points into `state`, so the decoded value has to be kept in a variable. at(0)
  // throws if the list is empty.
  const Value& item = state.Find("gateways")->elements().at(0);
  EXPECT_EQ(item.Find("id")->number_value().ToInt64(), 12);
  EXPECT_EQ(item.Find("org_id")->number_value().ToInt64(), -3);
  EXPECT_EQ(item.Find("created_by")->number_value().ToInt64(), 7);
}

// The stand-in's HTTP library refuses request targets with several "?", so
// this case captures the raw request line with a one-shot listener.
TEST_F(GatewayTest, TheAccountIdentifierIsSentUnchanged) {
  OneShotHttpServer server(R"({"response":[]})");
  // The slash and the question mark would normally be escaped inside a path segment. Sent as they
  // are, the first "?" already starts the query, so only the raw request line can show that
  // nothing was changed.
  ASSERT_EQ(Configure(ProviderBlock(Value::String(server.BaseURL()), kKey, "a/b?c")), "");
  auto resp = ReadGateways();
  ASSERT_EQ(Summaries(resp.diagnostics()), "");
  EXPECT_EQ(server.RequestLine(),
            "GET /accounts/a/b?c/slumberwatch/rules?accountIdentifier=a/b?c HTTP/1.1");
}

TEST_F(GatewayTest, ABaseUrlEndingInASlashKeepsIt) {
  // The base URL and the path, which starts with a slash of its own, are simply joined, so the
  // path checked below begins with two slashes.
  ASSERT_EQ(Configure(ProviderBlock(Value::String(standin_->BaseURL() + "/"))), "");
  standin_->ScriptResponse(200, R"({"response":[]})");
  auto resp = ReadGateways();
  ASSERT_EQ(Summaries(resp.diagnostics()), "");
  auto requests = standin_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "//accounts/acct-1/slumberwatch/rules");
}

TEST_F(GatewayTest, ReadBeforeConfigureReportsConfigIsNotSet) {
  // SetUp() started a new process and this test never calls Configure, so the provider has no
  // configuration; the read answers with a diagnostic while the call itself succeeds.
  auto resp = ReadGateways();
  ASSERT_EQ(resp.diagnostics_size(), 1);
  EXPECT_EQ(resp.diagnostics(0).summary(), "config is not set");
}

}  // namespace
}  // namespace tf
