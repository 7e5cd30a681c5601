// What retrying costs: rules created, read, updated and deleted through the
// service client over HTTPS against the in-process stand-in (answers held
// back by a simulated round trip), with retrying off, with it on and no
// faults (the normal path must not slow down), and with about 5% of the
// requests failing transiently: 503 with "Retry-After: 0", 503 without it
// (the client's own backoff then waits), and reads whose connection drops.
// For each it prints operations per second, the requests per operation the
// stand-in saw (round trips of requests) and the new connections per
// operation (two round trips each: TCP and TLS).
//
// Usage: retry_bench [RULES [ROUND_TRIP_MS]]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pkg/client/client.h"
#include "pkg/client/rule_endpoints.h"
#include "standin/standin_server.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "retry_bench: %s\n", what.c_str());
  std::exit(1);
}

struct Mode {
  const char* name;
  int retries;
  std::vector<standin::Fault> faults;
};

standin::Fault EveryTwentieth(standin::Fault::Kind kind, const char* retry_after,
                              std::set<std::string> methods = {}) {
  standin::Fault fault;
  fault.kind = kind;
  fault.status = 503;
  fault.retry_after = retry_after;
  fault.every = 20;
  fault.methods = std::move(methods);
  return fault;
}

}  // namespace

int main(int argc, char** argv) {
  const int rules = argc > 1 ? std::atoi(argv[1]) : 200;
  const int round_trip_ms = argc > 2 ? std::atoi(argv[2]) : 2;
  const std::string cert = "/tmp/retry_bench_standin_cert.pem";
  standin::Options options;
  options.api_key = "bench";
  options.tls = true;
  options.cert_out = cert;
  options.round_trip_delay = std::chrono::milliseconds(round_trip_ms);
  std::string error;
  auto server = standin::Server::Start(options, &error);
  if (!server) Die(error);
  auto config = std::make_shared<client::Config>();
  config->base_url =
      std::make_shared<const client::URL>(client::URL::Parse(server->BaseURL()).value());
  config->api_key = "bench";
  config->account_id = "acct";

  const Mode modes[] = {
      {"retries off, no faults", 0, {}},
      {"retries on, no faults", client::kDefaultMaxRetries, {}},
      {"5% 503 Retry-After: 0",
       client::kDefaultMaxRetries,
       {EveryTwentieth(standin::Fault::Kind::kStatus, "0")}},
      {"5% 503, backoff",
       client::kDefaultMaxRetries,
       {EveryTwentieth(standin::Fault::Kind::kStatus, "")}},
      {"5% of reads dropped",
       client::kDefaultMaxRetries,
       {EveryTwentieth(standin::Fault::Kind::kDrop, "", {"GET"})}},
  };
  std::printf("%d rules x (create, read, update, delete), HTTPS, round trip %d ms\n", rules,
              round_trip_ms);
  std::printf("%-26s %10s %14s %16s %8s %7s\n", "mode", "ops/s", "requests/op", "connections/op",
              "faults", "failed");
  for (const Mode& mode : modes) {
    client::HttpTransportOptions transport_options;
    transport_options.ca_file = cert;
    client::HttpTransport transport(transport_options);
    client::Client api = client::Client::New(config, &transport)
                             .WithRetries(client::RetryPolicy::WithRetries(mode.retries));
    server->ClearFaults();
    for (const standin::Fault& fault : mode.faults) server->AddFault(fault);
    server->ClearRequests();
    const int64_t handshakes = server->TlsHandshakes();
    int failed = 0;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < rules; ++i) {
      client::Rule rule;
      rule.Name = "rule-" + std::to_string(i);
      rule.Kind = "instance";
      if (!client::SaveRule(api, &rule, client::JsonList<client::RuleDependency>()).ok()) {
        ++failed;
        continue;
      }
      failed += !client::GetRule(api, rule.ID).ok();
      rule.Name += "-renamed";
      failed += !client::SaveRule(api, &rule, client::JsonList<client::RuleDependency>()).ok();
      failed += !client::DeleteRule(api, rule).ok();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double operations = 4.0 * rules;
    std::printf("%-26s %10.0f %14.3f %16.3f %8lld %7d\n", mode.name, operations / seconds,
                server->Requests().size() / operations,
                (server->TlsHandshakes() - handshakes) / operations,
                static_cast<long long>(server->FaultsStruck()), failed);
  }
  return 0;
}
