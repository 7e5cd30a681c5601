// Times a qz_gateway read of 1,000, 10,000 and 100,000 rules through the
// plugin process (mutual TLS, msgpack) against the in-process stand-in,
// and prints the provider's resident memory after each size. The decoding
// of the listing's answer body into a value is also timed on its own, in
// this process.
//
// Usage: gateway_read_bench [PROVIDER_EXECUTABLE]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/plugin/testing/dynamic_value.h"
#include "framework/plugin/testing/plugin_client.h"
#include "framework/plugin/testing/provider_calls.h"
#include "framework/sdk/schema.h"
#include "pkg/client/http_transport.h"
#include "pkg/tf/gateway/json_value.h"
#include "pkg/tf/provider.h"
#include "standin/standin_server.h"

namespace {

using framework::Value;
using Clock = std::chrono::steady_clock;

constexpr char kKey[] = "bench-key";
constexpr int kRuns = 5;

// Finds the VmRSS line in Linux's /proc status file and cuts off the six characters of its label;
// std::stol skips the blanks and stops at the unit, so "VmRSS:   20480 kB" gives 20480. Without
// such a line, as when the process is gone, the result is -1.
long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// CPU time of this thread: the decode figure stays meaningful on a busy
// machine.
double ThreadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Best-of-5 time of turning the listing's answer body into a value, the
// step of the read that parses JSON. Sets `*body_bytes`.
double DecodeMilliseconds(const std::string& base_url, const std::string& account,
                          size_t* body_bytes) {
  client::HttpTransport transport;
  client::HttpRequest request;
  request.url =
      base_url + "/accounts/" + account + "/slumberwatch/rules?accountIdentifier=" + account;
  request.headers.emplace_back("X-Api-Key", kKey);
  auto response = transport.Send(request);
  // A transport error has no response to show, so its status message is printed; an HTTP status
  // other than 200 is reported with the answer's body.
  if (!response.ok() || response->status != 200) {
    std::fprintf(stderr, "listing: %s\n",
                 response.ok() ? response->body.c_str() : response.status().message().c_str());
    std::exit(1);
  }
  *body_bytes = response->body.size();
  double best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    double start = ThreadSeconds();
    auto value = tf::DecodeFirstJsonValue(response->body);
    best = std::min(best, ThreadSeconds() - start);
    if (!value.ok()) {
      std::fprintf(stderr, "decode: %s\n", value.status().message().c_str());
      std::exit(1);
    }
  }
  return best * 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string provider = argc > 1 ? argv[1] : PROVIDER_EXECUTABLE;
  standin::Options options;
  options.api_key = kKey;
  options.max_recorded_requests = 16;
  std::string error;
  auto standin = standin::Server::Start(options, &error);
  if (!standin) {
    std::fprintf(stderr, "stand-in: %s\n", error.c_str());
    return 1;
  }

  // The provider's own definition supplies the types by which the configuration and the request
  // are encoded, so these keep in step with its schema. The gateway type includes the id
  // attribute, which the request below must therefore name too.
  framework::Provider definition = tf::Provider();
  auto provider_type = definition.schema.ImpliedType();
  auto gateway_type =
      framework::WithIdAttribute(definition.data_sources.at("qz_gateway").schema).ImpliedType();

  std::printf(
      "qz_gateway read through the plugin process, median of %d runs; decode: the answer body "
      "into a value in this process, best of %d, thread CPU time\n",
      kRuns, kRuns);
  std::printf("%10s %12s %14s %14s %16s %14s\n", "rules", "read (ms)", "us per rule", "RSS at once",
              "RSS 0.3 s later", "decode (ms)");
  for (int count : {1000, 10000, 100000}) {
    std::string account = "bench-" + std::to_string(count);
    standin->GenerateRules(account, count);
    size_t body_bytes = 0;
    const double decode = DecodeMilliseconds(standin->BaseURL(), account, &body_bytes);

    // Each size gets a new provider process, so its memory figures hold nothing left over from a
    // smaller listing.
    auto started = framework::plugin::testing::PluginClient::Start(provider);
    if (!started.ok()) {
      std::fprintf(stderr, "provider: %s\n", started.status().message().c_str());
      return 1;
    }
    auto& plugin = **started;
    auto configured = framework::plugin::testing::ConfigureProvider(
        plugin.provider(),
        Value::Object({{"token", Value::String(kKey)},
                       {"api_url", Value::String(standin->BaseURL())},
                       {"account_identifier", Value::String(account)}}),
        provider_type);
    if (!configured.ok() || !configured->diagnostics.empty()) {
      std::fprintf(stderr, "configure failed\n");
      return 1;
    }

    // Built once and sent in all runs. Both attributes are null because the read sets no input of
    // its own; the account comes from the provider's configuration.
    tfplugin5::ReadDataSource::Request req;
    req.set_type_name("qz_gateway");
    *req.mutable_config() =
        framework::plugin::testing::ToDynamicValue(
            Value::Object({{"gateways", Value::Null()}, {"id", Value::Null()}}), gateway_type)
            .value();
    std::vector<double> times;
    size_t state_bytes = 0;
    for (int run = 0; run < kRuns; ++run) {
      // A gRPC client context serves one call only, so each run makes its own. The deadline is a
      // point in time and is computed anew with it.
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::minutes(2));
      tfplugin5::ReadDataSource::Response resp;
      auto start = Clock::now();
      grpc::Status rpc = plugin.provider().ReadDataSource(&ctx, req, &resp);
      auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (!rpc.ok() || resp.diagnostics_size() > 0) {
        std::fprintf(stderr, "read failed: %s %s\n", rpc.error_message().c_str(),
                     resp.diagnostics_size() ? resp.diagnostics(0).summary().c_str() : "");
        return 1;
      }
      state_bytes = resp.state().msgpack().size();
      times.push_back(elapsed);
    }
    std::sort(times.begin(), times.end());
    // With five runs this is index 2 of the sorted times, so a single slow run, such as a first
    // one that still has to connect, does not shift the figure.
    double median = times[times.size() / 2];
    // Taken right after the last read, before the pause below, to show what the provider holds at
    // that moment.
    long rss = ResidentKiB(plugin.process().pid());
    // The provider hands freed memory back to the system shortly after a
    // large answer has gone out.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long settled = ResidentKiB(plugin.process().pid());
    // Milliseconds become microseconds per rule: a median of 50 ms for 10,000 rules prints 5.00.
    // Memory is read in KiB and sizes in bytes, hence the different divisors for MiB.
    std::printf(
        "%10d %12.1f %14.2f %10.1f MiB %12.1f MiB %14.1f   (body %.1f MiB, state %.1f MiB)\n",
        count, median, median * 1000.0 / count, rss / 1024.0, settled / 1024.0, decode,
        body_bytes / (1024.0 * 1024.0), state_bytes / (1024.0 * 1024.0));
    (void)plugin.Shutdown();
    (void)plugin.Wait();
  }
  return 0;
}
