// Creates, reads and deletes many marlock-rvo_slumberwatch_rule resources
// through the plugin process, one after the other as Terraform does with
// -parallelism=1, against the in-process stand-in over HTTPS with a
// simulated distance to the service (each answer held back by the round-trip
// time, each new connection's handshake by twice that, for TCP and TLS).
//
// Runs twice: with the provider's pooled connections, and with a fresh
// connection per request (MARLOCK_RVO_FRESH_CONNECTIONS set in the provider
// process's environment). For each operation it prints the time, the HTTP
// requests and new connections the stand-in saw, and the round trips to the
// service they make: one per request, two per new connection (TCP and TLS 1.3
// handshakes).
//
// Usage: many_resources_bench [PROVIDER_EXECUTABLE [RULES [ROUND_TRIP_MS]]]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/rule_calls.h"
#include "framework/plugin/testing/plugin_client.h"
#include "pkg/client/http_transport.h"
#include "standin/standin_server.h"

namespace {

using bench::Die;
using Clock = std::chrono::steady_clock;

constexpr char kKey[] = "bench-key";
constexpr char kAccount[] = "bench-rules";

struct Phase {
  const char* name;
  double millis = 0;
  size_t requests = 0;
  int64_t connections = 0;
};

// Runs `operation` for each rule and counts what reached the stand-in.
Phase Measure(const char* name, standin::Server& standin, int rules,
              const std::function<void(int)>& operation) {
  standin.ClearRequests();
  int64_t handshakes_before = standin.TlsHandshakes();
  Clock::time_point start = Clock::now();
  for (int i = 0; i < rules; ++i) operation(i);
  Phase phase{name};
  phase.millis = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  phase.requests = standin.Requests().size();
  phase.connections = standin.TlsHandshakes() - handshakes_before;
  return phase;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string provider = argc > 1 ? argv[1] : PROVIDER_EXECUTABLE;
  const int rules = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
  const int round_trip_ms = argc > 3 ? std::max(0, std::atoi(argv[3])) : 20;

  std::filesystem::path cert_path = std::filesystem::temp_directory_path() /
                                    ("many_resources_bench." + std::to_string(::getpid()) + ".pem");
  standin::Options options;
  options.api_key = kKey;
  options.tls = true;
  options.cert_out = cert_path.string();
  options.round_trip_delay = std::chrono::milliseconds(round_trip_ms);
  options.max_recorded_requests = 100000;
  std::string error;
  auto standin = standin::Server::Start(options, &error);
  if (!standin) Die("stand-in: " + error);

  const framework::Value::Attributes config = bench::InstanceRuleConfig(bench::RuleBlock());

  struct Mode {
    const char* name;
    bool fresh;
    std::vector<Phase> phases;
  };
  Mode modes[] = {{"pooled", false, {}}, {"fresh", true, {}}};
  for (Mode& mode : modes) {
    framework::plugin::testing::PluginClientOptions client_options;
    client_options.env["CURL_CA_BUNDLE"] = cert_path.string();
    client_options.env[client::HttpTransport::kFreshConnectionsVariable] =
        mode.fresh ? std::optional<std::string>("1") : std::nullopt;
    auto started = framework::plugin::testing::PluginClient::Start(provider, client_options);
    if (!started.ok()) Die("provider: " + started.status().message());
    auto& plugin = **started;
    bench::RuleCalls calls(&plugin, standin->BaseURL(), kKey, kAccount, config);

    std::vector<tfplugin5::DynamicValue> states(rules);
    mode.phases.push_back(
        Measure("create", *standin, rules, [&](int i) { states[i] = calls.Create(); }));
    mode.phases.push_back(
        Measure("read", *standin, rules, [&](int i) { states[i] = calls.Read(states[i]); }));
    mode.phases.push_back(
        Measure("delete", *standin, rules, [&](int i) { calls.Delete(states[i]); }));
    (void)plugin.Shutdown();
    (void)plugin.Wait();
  }
  std::filesystem::remove(cert_path);

  std::printf("%d %s resources, one at a time, through the plugin process; stand-in over HTTPS\n",
              rules, bench::kRuleType);
  std::printf("simulated round trip %d ms (answers held back %d ms, new connections %d ms)\n",
              round_trip_ms, round_trip_ms, 2 * round_trip_ms);
  std::printf("%-7s %-7s %9s %12s %14s %15s %18s\n", "conns", "op", "ms/op", "requests/op",
              "new conns/op", "round trips/op", "ms/op / round trip");
  for (const Mode& mode : modes) {
    for (const Phase& phase : mode.phases) {
      double per_op = phase.millis / rules;
      double requests = static_cast<double>(phase.requests) / rules;
      double connections = static_cast<double>(phase.connections) / rules;
      std::printf("%-7s %-7s %9.1f %12.2f %14.2f %15.2f %18.2f\n", mode.name, phase.name, per_op,
                  requests, connections, requests + 2 * connections,
                  round_trip_ms > 0 ? per_op / round_trip_ms : 0.0);
    }
  }
  return 0;
}
