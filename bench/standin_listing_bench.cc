// Prints how fast the service stand-in serves the rule listing of a large
// account over HTTP: generating the rules, the first listing (built), later
// listings (cached), a listing right after a change (rebuilt), and single
// rule fetches for comparison. Usage: standin_listing_bench [RULES]
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "standin/standin_server.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long long rules = argc > 1 ? std::atoll(argv[1]) : 100000;
  standin::Options options;
  options.api_key = "bench";
  std::string error;
  auto server = standin::Server::Start(options, &error);
  if (!server) {
    std::fprintf(stderr, "start: %s\n", error.c_str());
    return 1;
  }
  httplib::Client client(server->BaseURL());
  client.set_read_timeout(120);
  const httplib::Headers headers = {{"X-Api-Key", "bench"}};
  const std::string listing = "/accounts/bench/slumberwatch/rules?accountIdentifier=bench";

  auto start = Clock::now();
  server->GenerateRules("bench", rules);
  std::printf("generate %lld rules: %.1f ms\n", rules, MillisSince(start));

  // Counts the body instead of keeping it, so that the figures show the
  // server's cost rather than the growth of a client-side string.
  auto fetch = [&](const std::string& target) -> size_t {
    size_t bytes = 0;
    auto result = client.Get(target, headers, [&](const char*, size_t length) {
      bytes += length;
      return true;
    });
    if (!result || result->status != 200) {
      std::fprintf(stderr, "GET %s failed\n", target.c_str());
      std::exit(1);
    }
    return bytes;
  };

  start = Clock::now();
  size_t bytes = fetch(listing);
  std::printf("first listing (built): %.1f ms, %.1f MB\n", MillisSince(start), bytes / 1e6);

  constexpr int kRepeats = 10;
  start = Clock::now();
  for (int i = 0; i < kRepeats; ++i) fetch(listing);
  std::printf("cached listing: %.1f ms per request\n", MillisSince(start) / kRepeats);

  double rebuilt = 0;
  for (int i = 0; i < kRepeats; ++i) {
    auto saved =
        client.Post("/accounts/bench/slumberwatch/rules?accountIdentifier=bench", headers,
                    R"({"service":{"id":0,"name":"extra"},"deps":[]})", "application/json");
    if (!saved || saved->status != 200) return 1;
    start = Clock::now();
    fetch(listing);
    rebuilt += MillisSince(start);
  }
  std::printf("listing after a change (rebuilt): %.1f ms per request\n", rebuilt / kRepeats);

  constexpr int kFetches = 1000;
  start = Clock::now();
  for (int i = 1; i <= kFetches; ++i) {
    fetch("/accounts/bench/slumberwatch/rules/" + std::to_string(i) + "?accountIdentifier=bench");
  }
  std::printf("single rule fetch: %.3f ms per request\n", MillisSince(start) / kFetches);
  return 0;
}
