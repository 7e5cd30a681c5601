// Times the create, read and delete of a marlock-rvo_slumberwatch_rule
// through the plugin process (mutual TLS, msgpack) against the in-process
// stand-in, 1,000 of each, and prints the median and 99th percentile.
//
// "call" is the whole protocol call as Terraform waits for it; "service"
// is the same request sent straight to the stand-in with the service
// client in this process; "provider" is the difference of the two, what
// the provider process adds (gRPC, msgpack, mapping, its own client).
//
// Usage: rule_ops_bench [PROVIDER_EXECUTABLE [OPERATIONS]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/plugin/testing/plugin_client.h"
#include "framework/sdk/schema.h"
#include "framework/values/msgpack_codec.h"
#include "pkg/client/client.h"
#include "pkg/tf/provider.h"
#include "standin/standin_server.h"

namespace {

using framework::Value;
using Clock = std::chrono::steady_clock;

constexpr char kKey[] = "bench-key";
constexpr char kAccount[] = "bench-rules";
constexpr char kType[] = "marlock-rvo_slumberwatch_rule";

std::string Msgpack(const Value& value, const framework::Type& type) {
  std::string out;
  framework::Status status = framework::EncodeMsgpack(value, type, &out);
  if (!status.ok()) {
    std::fprintf(stderr, "encode: %s\n", status.message().c_str());
    std::exit(1);
  }
  return out;
}

Value Decode(const std::string& msgpack, const framework::Type& type) {
  auto value = framework::DecodeMsgpack(msgpack, type);
  if (!value.ok()) {
    std::fprintf(stderr, "decode: %s\n", value.status().message().c_str());
    std::exit(1);
  }
  return *value;
}

template <typename Response>
void Check(const grpc::Status& rpc, const Response& response, const char* what) {
  if (rpc.ok() && response.diagnostics_size() == 0) return;
  std::fprintf(stderr, "%s failed: %s %s\n", what, rpc.error_message().c_str(),
               response.diagnostics_size() ? response.diagnostics(0).summary().c_str() : "");
  std::exit(1);
}

struct Figures {
  std::vector<double> micros;
  void Add(Clock::duration d) {
    micros.push_back(std::chrono::duration<double, std::micro>(d).count());
  }
  double Percentile(double p) {
    std::sort(micros.begin(), micros.end());
    size_t index = static_cast<size_t>(p * (micros.size() - 1) + 0.5);
    return micros[index];
  }
};

template <typename F>
Clock::duration Time(F&& f) {
  auto start = Clock::now();
  f();
  return Clock::now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string provider = argc > 1 ? argv[1] : PROVIDER_EXECUTABLE;
  const int operations = argc > 2 ? std::atoi(argv[2]) : 1000;
  standin::Options options;
  options.api_key = kKey;
  options.max_recorded_requests = 16;
  std::string error;
  auto standin = standin::Server::Start(options, &error);
  if (!standin) {
    std::fprintf(stderr, "stand-in: %s\n", error.c_str());
    return 1;
  }

  framework::Provider definition = tf::Provider();
  auto provider_type = definition.schema.ImpliedType();
  framework::Block block = definition.resources.at(kType).schema;
  block.Add("id", framework::Schema::String().Optional().Computed());
  auto rule_type = block.ImpliedType();

  auto started = framework::plugin::testing::PluginClient::Start(provider);
  if (!started.ok()) {
    std::fprintf(stderr, "provider: %s\n", started.status().message().c_str());
    return 1;
  }
  auto& plugin = **started;
  {
    grpc::ClientContext ctx;
    tfplugin5::Configure::Request req;
    tfplugin5::Configure::Response resp;
    req.mutable_config()->set_msgpack(
        Msgpack(Value::Object({{"token", Value::String(kKey)},
                               {"api_url", Value::String(standin->BaseURL())},
                               {"account_identifier", Value::String(kAccount)}}),
                provider_type));
    Check(plugin.provider().Configure(&ctx, req, &resp), resp, "configure");
  }

  // A rule of kind "instance" with a tag filter and one port rule: the
  // mapping's longest path short of the access point listing.
  Value::Attributes config;
  for (const auto& [name, schema] : block.attributes()) config[name] = Value();
  config["name"] = Value::String("bench");
  config["kind"] = Value::String("instance");
  config["cloud_account_id"] = Value::String("ca-1");
  config["filter"] = Value::List({Value::Object(
      {{"resource_id", Value()},
       {"tag", Value::List({Value::Object(
                   {{"key", Value::String("env")}, {"value", Value::String("bench")}})})}})});
  config["routing"] = Value::List({Value::Object({{"source_protocol", Value::String("http")},
                                                  {"target_protocol", Value::String("http")},
                                                  {"source_port", Value::Int(80)},
                                                  {"target_port", Value::Int(8080)},
                                                  {"action", Value::String("")}})});
  const std::string config_msgpack = Msgpack(Value::Object(config), rule_type);
  const std::string null_msgpack = Msgpack(Value(), rule_type);

  std::string planned;
  {
    grpc::ClientContext ctx;
    tfplugin5::PlanResourceChange::Request req;
    tfplugin5::PlanResourceChange::Response resp;
    req.set_type_name(kType);
    req.mutable_prior_state()->set_msgpack(null_msgpack);
    req.mutable_proposed_new_state()->set_msgpack(config_msgpack);
    req.mutable_config()->set_msgpack(config_msgpack);
    Check(plugin.provider().PlanResourceChange(&ctx, req, &resp), resp, "plan");
    planned = resp.planned_state().msgpack();
  }

  Figures create, read, del;
  for (int i = 0; i < operations; ++i) {
    tfplugin5::ApplyResourceChange::Response created;
    create.Add(Time([&] {
      grpc::ClientContext ctx;
      tfplugin5::ApplyResourceChange::Request req;
      req.set_type_name(kType);
      req.mutable_prior_state()->set_msgpack(null_msgpack);
      req.mutable_planned_state()->set_msgpack(planned);
      req.mutable_config()->set_msgpack(config_msgpack);
      Check(plugin.provider().ApplyResourceChange(&ctx, req, &created), created, "create");
    }));
    tfplugin5::ReadResource::Response refreshed;
    read.Add(Time([&] {
      grpc::ClientContext ctx;
      tfplugin5::ReadResource::Request req;
      req.set_type_name(kType);
      *req.mutable_current_state() = created.new_state();
      Check(plugin.provider().ReadResource(&ctx, req, &refreshed), refreshed, "read");
    }));
    del.Add(Time([&] {
      grpc::ClientContext ctx;
      tfplugin5::ApplyResourceChange::Request req;
      tfplugin5::ApplyResourceChange::Response resp;
      req.set_type_name(kType);
      *req.mutable_prior_state() = refreshed.new_state();
      req.mutable_planned_state()->set_msgpack(null_msgpack);
      req.mutable_config()->set_msgpack(null_msgpack);
      Check(plugin.provider().ApplyResourceChange(&ctx, req, &resp), resp, "delete");
    }));
    if (i == 0) {
      Value state = Decode(refreshed.new_state().msgpack(), rule_type);
      if (state.Find("id") == nullptr || state.Find("id")->string_value().empty()) {
        std::fprintf(stderr, "read lost the id\n");
        return 1;
      }
    }
  }
  (void)plugin.Shutdown();
  (void)plugin.Wait();

  // The same requests without the provider process: the service client of
  // this process straight against the stand-in.
  auto client_config = std::make_shared<client::Config>();
  client_config->URL = std::make_shared<const client::URL>(*client::URL::Parse(standin->BaseURL()));
  client_config->AuthToken = kKey;
  client_config->AccountID = kAccount;
  client::Client api = client::Client::New(client_config);
  client::ServiceDefinition sample;
  sample.Name = "bench";
  sample.Kind = "instance";
  sample.Routing = client::RoutingData();
  sample.Routing->Instance = client::InstanceBasedRoutingData{
      "vpc_id = \"\"\n\n[tags]\n  env = \"bench\"\n", std::nullopt};
  Figures direct_create, direct_read, direct_del;
  for (int i = 0; i < operations; ++i) {
    client::ServiceDefinition rule = sample;
    direct_create.Add(Time([&] {
      if (!api.CreateSlumberWatchRule(&rule, std::vector<client::ServiceDep>()).ok()) std::exit(1);
    }));
    direct_read.Add(Time([&] {
      if (!api.GetSlumberWatchRuleById(rule.ID).ok()) std::exit(1);
    }));
    direct_del.Add(Time([&] {
      if (!api.DeleteSlumberWatchRule(rule).ok()) std::exit(1);
    }));
  }

  std::printf("%s through the plugin process, %d operations each (microseconds)\n", kType,
              operations);
  std::printf("%-8s %12s %12s %14s %14s %16s\n", "", "call median", "call p99", "service median",
              "service p99", "provider median");
  struct Row {
    const char* name;
    Figures* call;
    Figures* service;
  };
  for (Row row : {Row{"create", &create, &direct_create}, Row{"read", &read, &direct_read},
                  Row{"delete", &del, &direct_del}}) {
    double call_median = row.call->Percentile(0.5);
    double service_median = row.service->Percentile(0.5);
    std::printf("%-8s %12.0f %12.0f %14.0f %14.0f %16.0f\n", row.name, call_median,
                row.call->Percentile(0.99), service_median, row.service->Percentile(0.99),
                call_median - service_median);
  }
  return 0;
}
