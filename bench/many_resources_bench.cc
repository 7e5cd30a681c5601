// Creates, reads and deletes many marlock-rvo_slumberwatch_rule resources
// with the provider's operations, one after the other as Terraform does with
// -parallelism=1, against the in-process stand-in over HTTPS with a
// simulated distance to the service (each answer held back by the round-trip
// time, each new connection's handshake by twice that, for TCP and TLS).
//
// The provider runs in this process, configured as the plugin configures it
// but with a transport the benchmark makes, so that it can compare two:
// pooled connections, as the provider keeps them, and a fresh connection per
// request (HttpTransportOptions::reuse_connections false). For each
// operation it prints the time, the HTTP requests and new connections the
// stand-in saw, and the round trips to the service they make: one per
// request, two per new connection (TCP and TLS 1.3 handshakes).
//
// Usage: many_resources_bench [RULES [ROUND_TRIP_MS]]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/rule_calls.h"
#include "framework/sdk/testing/resource_data.h"
#include "pkg/client/http_transport.h"
#include "pkg/tf/testing/in_process_provider.h"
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

void CheckDiagnostics(const framework::Diagnostics& diags, const char* what) {
  if (diags.HasError()) Die(std::string(what) + " failed: " + diags[0].summary);
}

}  // namespace

int main(int argc, char** argv) {
  const int rules = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const int round_trip_ms = argc > 2 ? std::max(0, std::atoi(argv[2])) : 20;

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

  const framework::Block schema = tf::Provider().resources.at(bench::kRuleType).schema;
  const framework::Value config = framework::Value::Object(bench::InstanceRuleConfig(schema));

  struct Mode {
    const char* name;
    bool fresh;
    std::vector<Phase> phases;
  };
  Mode modes[] = {{"pooled", false, {}}, {"fresh", true, {}}};
  for (Mode& mode : modes) {
    client::HttpTransportOptions transport_options;
    transport_options.ca_file = cert_path.string();
    transport_options.reuse_connections = !mode.fresh;
    client::HttpTransport transport(transport_options);
    tf::testing::InProcessProvider provider({.api_url = standin->BaseURL(),
                                             .token = kKey,
                                             .account = kAccount,
                                             .transport = &transport});
    CheckDiagnostics(provider.configure_diagnostics(), "configure");

    std::vector<framework::Value> states(rules);
    mode.phases.push_back(Measure("create", *standin, rules, [&](int i) {
      framework::ResourceData d =
          framework::testing::NewResourceData(schema, config, framework::Value());
      CheckDiagnostics(provider.Create(bench::kRuleType, d), "create");
      states[i] = d.State();
    }));
    mode.phases.push_back(Measure("read", *standin, rules, [&](int i) {
      framework::ResourceData d =
          framework::testing::NewResourceData(schema, framework::Value(), states[i]);
      CheckDiagnostics(provider.Read(bench::kRuleType, d), "read");
      states[i] = d.State();
    }));
    mode.phases.push_back(Measure("delete", *standin, rules, [&](int i) {
      framework::ResourceData d =
          framework::testing::NewResourceData(schema, framework::Value(), states[i]);
      CheckDiagnostics(provider.Delete(bench::kRuleType, d), "delete");
    }));
  }
  std::filesystem::remove(cert_path);

  std::printf("%d %s resources, one at a time, by the provider's operations; stand-in over HTTPS\n",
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
