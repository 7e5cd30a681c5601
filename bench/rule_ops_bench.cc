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

#include "bench/rule_calls.h"
#include "framework/plugin/testing/plugin_client.h"
#include "framework/values/msgpack_codec.h"
#include "pkg/client/client.h"
#include "pkg/client/rule_endpoints.h"
#include "pkg/tf/provider.h"
#include "standin/standin_server.h"

namespace {

using framework::Value;
using Clock = std::chrono::steady_clock;

constexpr char kKey[] = "bench-key";
constexpr char kAccount[] = "bench-rules";

Value Decode(const std::string& msgpack, const framework::Type& type) {
  auto value = framework::DecodeMsgpack(msgpack, type);
  if (!value.ok()) {
    std::fprintf(stderr, "decode: %s\n", value.status().message().c_str());
    std::exit(1);
  }
  return *value;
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

  auto started = framework::plugin::testing::PluginClient::Start(provider);
  if (!started.ok()) {
    std::fprintf(stderr, "provider: %s\n", started.status().message().c_str());
    return 1;
  }
  auto& plugin = **started;

  // A rule of kind "instance" with a tag filter and one port rule: the
  // mapping's longest path short of the access point listing.
  Value::Attributes config = bench::InstanceRuleConfig(bench::RuleBlock());
  config["routing"] = Value::List({Value::Object({{"source_protocol", Value::String("http")},
                                                  {"target_protocol", Value::String("http")},
                                                  {"source_port", Value::Int(80)},
                                                  {"target_port", Value::Int(8080)},
                                                  {"action", Value::String("")}})});
  bench::RuleCalls calls(&plugin, standin->BaseURL(), kKey, kAccount, config);

  Figures create, read, del;
  for (int i = 0; i < operations; ++i) {
    tfplugin5::DynamicValue created;
    create.Add(Time([&] { created = calls.Create(); }));
    tfplugin5::DynamicValue refreshed;
    read.Add(Time([&] { refreshed = calls.Read(created); }));
    del.Add(Time([&] { calls.Delete(refreshed); }));
    if (i == 0) {
      Value state = Decode(refreshed.msgpack(), calls.rule_type());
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
  client_config->base_url =
      std::make_shared<const client::URL>(*client::URL::Parse(standin->BaseURL()));
  client_config->api_key = kKey;
  client_config->account_id = kAccount;
  client::Client api = client::Client::New(client_config);
  client::Rule sample;
  sample.Name = "bench";
  sample.Kind = "instance";
  sample.Routing = client::RoutingData();
  sample.Routing->Instance = client::InstanceBasedRoutingData{
      "vpc_id = \"\"\n\n[tags]\n  env = \"bench\"\n", std::nullopt};
  Figures direct_create, direct_read, direct_del;
  for (int i = 0; i < operations; ++i) {
    client::Rule rule = sample;
    direct_create.Add(Time([&] {
      if (!client::SaveRule(api, &rule, std::vector<client::RuleDependency>()).ok()) std::exit(1);
    }));
    direct_read.Add(Time([&] {
      if (!client::GetRule(api, rule.ID).ok()) std::exit(1);
    }));
    direct_del.Add(Time([&] {
      if (!client::DeleteRule(api, rule).ok()) std::exit(1);
    }));
  }

  std::printf("%s through the plugin process, %d operations each (microseconds)\n",
              bench::kRuleType, operations);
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
