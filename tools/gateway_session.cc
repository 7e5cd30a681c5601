// gateway-session PROVIDER API_URL TOKEN ACCOUNT
//
// Launches the provider executable the way Terraform does (plugin
// environment, automatic mutual TLS), then calls GetSchema,
// PrepareProviderConfig, Configure, ValidateDataSourceConfig and
// ReadDataSource for qz_gateway, prints the rules it read, and shuts the
// provider down. Exits 0 on success, 1 on any failure.
#include <cstdio>
#include <iostream>
#include <string>

#include "framework/plugin/testing/dynamic_value.h"
#include "framework/plugin/testing/plugin_client.h"
#include "framework/plugin/testing/provider_calls.h"
#include "framework/sdk/schema.h"
#include "pkg/tf/provider.h"

namespace {

using framework::Type;
using framework::Value;

// Prints the reason and returns false, so a step can end with return Fail(...) and the false
// travels up through Run to main.
bool Fail(const std::string& what) {
  std::cerr << "gateway-session: " << what << "\n";
  return false;
}

// A call can fail in two ways: the RPC itself, or an ERROR diagnostic inside a response that
// arrived with an OK status. The RPC is checked first, as the response counts only if it
// succeeded. The first error ends the check, and diagnostics of other severities are passed over
// without being printed.
template <typename Response>
bool CheckCall(const char* name, const grpc::Status& rpc, const Response& response) {
  if (!rpc.ok()) return Fail(std::string(name) + ": " + rpc.error_message());
  for (const auto& d : response.diagnostics()) {
    if (d.severity() == tfplugin5::Diagnostic::ERROR) {
      return Fail(std::string(name) + ": " + d.summary());
    }
  }
  return true;
}

// Flattens a value into one table cell. A missing attribute and a null one both give an empty
// string, so they look alike in the output.
std::string Text(const Value* v) {
  if (v == nullptr || v->is_null()) return "";
  switch (v->kind()) {
    case Value::Kind::kString:
      return v->string_value();
    case Value::Kind::kNumber:
      return v->number_value().ToString();
    case Value::Kind::kBool:
      return v->bool_value() ? "true" : "false";
    default: {
      std::string out;
      // Elements are rendered by recursion and joined with commas: a list of a and b gives a,b.
      for (const Value& e : v->elements()) out += (out.empty() ? "" : ",") + Text(&e);
      return out;
    }
  }
}

// Takes one provider process through its life in a fixed order, and the first step that fails
// returns false without trying the later ones.
bool Run(const std::string& provider_path, const std::string& api_url, const std::string& token,
         const std::string& account) {
  auto started = framework::plugin::testing::PluginClient::Start(provider_path);
  if (!started.ok()) return Fail("starting the provider: " + started.status().message());
  // plugin and stub are references reached through started, which therefore has to stay in scope
  // for the rest of the run.
  auto& plugin = **started;
  auto& stub = plugin.provider();
  std::cout << "provider started: protocol " << plugin.handshake().app_version << " on "
            << plugin.handshake().address << " with mutual TLS\n";

  // The types used to encode and decode come from the definition linked into this tool, while the
  // schema the process reports is only printed. The executable under test is thus expected to have
  // the same schema.
  framework::Provider definition = tf::Provider();
  Type provider_type = definition.schema.ImpliedType();
  Type gateway_type =
      framework::WithIdAttribute(definition.data_sources.at("qz_gateway").schema).ImpliedType();

  {
    // A ClientContext serves a single RPC, so each call made directly here has its own in a
    // separate scope.
    grpc::ClientContext ctx;
    tfplugin5::GetProviderSchema::Request req;
    tfplugin5::GetProviderSchema::Response resp;
    if (!CheckCall("GetSchema", stub.GetSchema(&ctx, req, &resp), resp)) return false;
    std::cout << "schema: " << resp.provider().block().attributes_size()
              << " provider attributes, data sources:";
    for (const auto& [name, schema] : resp.data_source_schemas()) std::cout << " " << name;
    std::cout << "\n";
  }

  Value block = Value::Object({{"token", Value::String(token)},
                               {"api_url", Value::String(api_url)},
                               {"account_identifier", Value::String(account)}});
  auto configured = framework::plugin::testing::ConfigureProvider(stub, block, provider_type);
  if (!configured.ok()) return Fail(configured.status().message());
  // An OK status is not enough: any diagnostic text from configuring ends the run as well.
  if (!configured->diagnostics.empty()) return Fail("configuring: " + configured->diagnostics);
  std::cout << "configured for account " << account << " at " << api_url << "\n";

  // Both attributes are null, as in a data block that sets nothing, and their values are expected
  // from the read. The same config goes to validation and then to the read.
  Value config = Value::Object({{"gateways", Value::Null()}, {"id", Value::Null()}});
  {
    grpc::ClientContext ctx;
    tfplugin5::ValidateDataSourceConfig::Request req;
    tfplugin5::ValidateDataSourceConfig::Response resp;
    req.set_type_name("qz_gateway");
    auto encoded = framework::plugin::testing::ToDynamicValue(config, gateway_type);
    if (!encoded.ok()) return Fail("encoding: " + encoded.status().message());
    *req.mutable_config() = std::move(encoded).value();
    if (!CheckCall("ValidateDataSourceConfig", stub.ValidateDataSourceConfig(&ctx, req, &resp),
                   resp)) {
      return false;
    }
  }
  auto read = framework::plugin::testing::ReadDataSource(stub, "qz_gateway", config, gateway_type);
  if (!read.ok()) return Fail(read.status().message());
  // The status of the read was checked above, so a constant OK is passed just to have the
  // response's own diagnostics examined.
  if (!CheckCall("ReadDataSource", grpc::Status::OK, *read)) return false;
  auto decoded = framework::plugin::testing::FromDynamicValue(read->state(), gateway_type);
  if (!decoded.ok()) return Fail("decoding the state: " + decoded.status().message());
  Value state = std::move(decoded).value();

  const Value* gateways = state.Find("gateways");
  // A missing or unknown list counts as 0, which also keeps the loop below from dereferencing a
  // null gateways.
  size_t count = gateways != nullptr && gateways->is_known() ? gateways->elements().size() : 0;
  std::cout << "data.qz_gateway read at " << Text(state.Find("id")) << ": " << count
            << " rule(s)\n";
  // The header and the rows use the same widths, so a change to one format has to be made in the
  // other. Mixing printf with std::cout keeps the lines in order because the two are synchronised
  // by default.
  std::printf("  %-6s %-24s %-11s %-10s %-5s %-8s %s\n", "id", "name", "kind", "fulfilment", "idle",
              "disabled", "custom_domains");
  for (size_t i = 0; i < count; ++i) {
    const Value& g = gateways->elements()[i];
    // The strings returned by Text live until the end of the full expression, so the c_str()
    // pointers stay valid throughout the printf call.
    std::printf("  %-6s %-24s %-11s %-10s %-5s %-8s %s\n", Text(g.Find("id")).c_str(),
                Text(g.Find("name")).c_str(), Text(g.Find("kind")).c_str(),
                Text(g.Find("fulfilment")).c_str(), Text(g.Find("idle_time_mins")).c_str(),
                Text(g.Find("disabled")).c_str(), Text(g.Find("custom_domains")).c_str());
  }

  // Shutdown has to come before Wait, which collects the exit status of a process that has been
  // told to stop.
  if (framework::Status s = plugin.Shutdown(); !s.ok()) return Fail("shutdown: " + s.message());
  auto exit_status = plugin.Wait();
  if (!exit_status.ok()) return Fail("waiting for the provider: " + exit_status.status().message());
  std::cout << "provider shut down with status " << *exit_status << "\n";
  // A provider that exits with a non-zero status fails the run even when all the calls before it
  // succeeded.
  return *exit_status == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // argc includes the program name, so four arguments make 5. Wrong usage exits with 2, which
  // tells it apart from a failed session.
  if (argc != 5) {
    std::cerr << "usage: " << argv[0] << " PROVIDER API_URL TOKEN ACCOUNT\n";
    return 2;
  }
  return Run(argv[1], argv[2], argv[3], argv[4]) ? 0 : 1;
}
