#include "pkg/tf/operation.h"

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/sdk/testing/resource_data.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "pkg/tf/testing/in_process_provider.h"
#include "standin/standin_server.h"
#include "testsupport/temp_dir.h"

namespace tf {
namespace {

using ::testing::HasSubstr;

const framework::Block kBlock{{"name", framework::Schema::String().Optional()}};

TEST(OperationTest, ChecksTheConfiguredValueAndTurnsAStatusIntoOneDiagnostic) {
  struct Case {
    const char* name;
    std::any configured;
    base::Status result;
    std::vector<std::string> want_errors;
    bool want_ran;
  };
  const std::vector<Case> cases = {
      {"success", ProviderConfig{}, base::Status::Ok(), {}, true},
      {"error text is the summary",
       ProviderConfig{},
       base::Status::Error("Error fetching data. 500. x"),
       {"Error fetching data. 500. x"},
       true},
      {"not configured", std::any(), base::Status::Ok(), {"config is not set"}, false},
      {"another type",
       std::any(std::string("config")),
       base::Status::Ok(),
       {"config is not set"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool ran = false;
    framework::CrudFunc op = Operation(
        [&](const framework::Context&, framework::ResourceData& d, const ProviderConfig&) {
          ran = true;
          return c.result;
        });
    framework::ResourceData d(kBlock, framework::Value(), framework::Value());
    framework::Diagnostics diags = op(framework::Context(), d, c.configured);
    EXPECT_EQ(ran, c.want_ran);
    ASSERT_EQ(diags.size(), c.want_errors.size());
    for (size_t i = 0; i < diags.size(); ++i) {
      EXPECT_EQ(diags[i].severity, framework::Diagnostic::Severity::kError);
      EXPECT_EQ(diags[i].summary, c.want_errors[i]);
      EXPECT_EQ(diags[i].detail, "");
    }
  }
}

TEST(OperationTest, NewResourceOffersImportOnlyWithAnImportBody) {
  auto body = [](const framework::Context&, framework::ResourceData& d, const ProviderConfig&) {
    d.SetId("canonical");
    return base::Status::Ok();
  };
  framework::Resource without = NewResource(
      kBlock, {.create = body, .read = body, .update = body, .del = body, .import_state = nullptr});
  EXPECT_FALSE(without.import_state);

  framework::Resource with = NewResource(
      kBlock, {.create = body, .read = body, .update = body, .del = body, .import_state = body});
  ASSERT_TRUE(with.import_state);
  framework::ResourceData d(kBlock, framework::Value(), framework::Value());
  d.SetId("given");
  // Adapted like the other operations: the configured value is checked.
  EXPECT_EQ(with.import_state(framework::Context(), d, std::any())[0].summary, "config is not set");
  EXPECT_EQ(d.Id(), "given");
  EXPECT_TRUE(with.import_state(framework::Context(), d, ProviderConfig{}).empty());
  EXPECT_EQ(d.Id(), "canonical");
}

TEST(OperationTest, EmptyBlocksWhereNullFillsOnlyMissingBlockCollections) {
  using framework::Block;
  using framework::Schema;
  using framework::Value;
  Block inner{{"size", Schema::Int().Computed()}};
  Block item{{"name", Schema::String().Computed()},
             {"ebs", Schema::SingleBlock(inner).Computed()},
             {"tags", Schema::ListOf(framework::ValueType::kString).Computed()}};
  const Block schema = framework::ComputedOnly(Block{
      {"label", Schema::String()},
      {"missing", Schema::ListOfBlocks(item)},
      {"missing_set", Schema::SetOfBlocks(item)},
      {"volumes", Schema::ListOfBlocks(item)},
  });
  framework::ResourceData d =
      framework::testing::NewDataSourceData(schema, Value::Object({}), nullptr);
  const Value with_ebs =
      Value::Object({{"name", Value::String("b")},
                     {"ebs", Value::List({Value::Object({{"size", Value::Int(8)}})})},
                     {"tags", Value()}});
  ASSERT_TRUE(
      d.Set("volumes", Value::List({Value::Object({{"name", Value::String("a")}}), with_ebs}))
          .ok());
  WriteEmptyBlocksWhereNull(d);
  const Value state = d.State();
  EXPECT_TRUE(state.Find("label")->is_null());
  EXPECT_EQ(*state.Find("missing"), Value::List({}));
  EXPECT_EQ(*state.Find("missing_set"), Value::Set({}));
  const Value::Elements& volumes = state.Find("volumes")->elements();
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(*volumes[0].Find("ebs"), Value::List({}));
  // Primitives and lists of them stay null; blocks that are there stay.
  const Value* tags = volumes[0].Find("tags");
  EXPECT_TRUE(tags == nullptr || tags->is_null());
  EXPECT_EQ(volumes[1], with_ebs);
}

TEST(OperationTest, NewClientCarriesTheConfiguredSettings) {
  ProviderConfig c;
  c.token = "key";
  c.account_id = "acct-9";
  client::Client api = NewClient(c, framework::Context());
  EXPECT_EQ(api.config().api_key, "key");
  EXPECT_EQ(api.config().account_id, "acct-9");
}

// Terraform's Stop cancels the operation's context and the operation's
// deadline expires it; the client's requests then end, saying which it was.
TEST(OperationTest, NewClientStopsWithTheContext) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::function<framework::Context()> context;  // called just before the request
    milliseconds round_trip;                      // how long the service takes
    const char* cause;
    base::StatusCode code;
  };
  const Case cases[] = {
      {"stopped before",
       [] {
         framework::Context ctx;
         ctx.Cancel();
         return ctx;
       },
       milliseconds(0), "context canceled", base::StatusCode::kCancelled},
      {"stopped with the deadline still ahead",
       [] {
         framework::Context ctx = framework::Context::WithTimeout(std::chrono::hours(1));
         ctx.Cancel();
         return ctx;
       },
       milliseconds(0), "context canceled", base::StatusCode::kCancelled},
      {"past the deadline", [] { return framework::Context::WithTimeout(milliseconds(0)); },
       milliseconds(0), "context deadline exceeded", base::StatusCode::kDeadlineExceeded},
      {"past the deadline and stopped too",
       [] {
         framework::Context ctx = framework::Context::WithTimeout(milliseconds(0));
         ctx.Cancel();
         return ctx;
       },
       milliseconds(0), "context deadline exceeded", base::StatusCode::kDeadlineExceeded},
      {"deadline passes while the service answers",
       [] { return framework::Context::WithTimeout(milliseconds(200)); }, milliseconds(3000),
       "context deadline exceeded", base::StatusCode::kDeadlineExceeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    standin::Options options;
    options.round_trip_delay = c.round_trip;
    auto server = standin::Server::Start(options, &error);
    ASSERT_NE(server, nullptr) << error;
    ProviderConfig config;
    config.api_url =
        std::make_shared<const client::URL>(client::URL::Parse(server->BaseURL()).value());
    config.account_id = "acct-9";
    client::HttpTransport transport;
    config.transport = &transport;
    client::Client api = NewClient(config, c.context());
    auto answer = api.Get("orgs");
    EXPECT_EQ(answer.status().message(),
              "Get \"" + server->BaseURL() + "/orgs?accountIdentifier=acct-9\": " + c.cause);
    EXPECT_EQ(answer.status().code(), c.code);
    if (c.round_trip == milliseconds(0)) {
      EXPECT_TRUE(server->Requests().empty());
    }
  }
}

// The HTTPS stand-in's certificate is trusted only by a transport told so:
// a read through the injected transport succeeds where the process-wide one
// refuses the peer.
TEST(OperationTest, RequestsGoThroughTheInjectedTransport) {
  testsupport::TempDir dir("operation_test");
  const std::string cert = dir.File("cert.pem");
  std::string error;
  standin::Options options;
  options.api_key = "key";
  options.tls = true;
  options.cert_out = cert;
  auto server = standin::Server::Start(options, &error);
  ASSERT_NE(server, nullptr) << error;
  client::HttpTransport trusting(client::HttpTransportOptions{.ca_file = cert});

  testing::InProcessProvider injected(
      {.api_url = server->BaseURL(), .token = "key", .transport = &trusting});
  ASSERT_FALSE(injected.configure_diagnostics().HasError());
  framework::ResourceData d = injected.NewDataSource("qz_gateway", "");
  framework::Diagnostics diags = injected.ReadDataSource("qz_gateway", d);
  EXPECT_FALSE(diags.HasError()) << diags[0].summary;

  testing::InProcessProvider shared({.api_url = server->BaseURL(), .token = "key"});
  framework::ResourceData d2 = shared.NewDataSource("qz_gateway", "");
  diags = shared.ReadDataSource("qz_gateway", d2);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_THAT(diags[0].summary, HasSubstr("Get \"" + server->BaseURL()));
}

}  // namespace
}  // namespace tf
