// Figures of the service client: record encode/decode cost, a large rule
// listing, and request rates over pooled versus fresh HTTPS connections
// against the in-process service stand-in.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "pkg/client/client.h"
#include "pkg/client/rule_endpoints.h"
#include "standin/standin_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall time, for the request rates: waiting for the network has to count there, which
// ThreadSeconds would leave out.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of this thread: codec figures stay meaningful on a busy machine.
double ThreadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A rule with its nested records, lists and maps populated, to take the codec through far more
// than TypicalRule does. The name holds HTML-significant characters and the instance filter holds
// quotes and newlines, so string escaping is part of the cost.
client::Rule FilledRule(int64_t id) {
  using namespace client;
  Rule rule;
  rule.ID = id;
  rule.Name = "rule-" + std::to_string(id) + " <web & api>";
  rule.Fulfillment = "auto";
  rule.Kind = "clusters";
  rule.CloudAccountID = "123456789012";
  rule.IdleTimeMins = 30;
  rule.HostName = "rule.example.com";
  rule.CustomDomains = std::vector<std::string>{"a.example.com", "b.example.com"};
  rule.MatchAllSubdomains = true;
  rule.CreatedBy = "user@example.com";
  RoutingData& routing = rule.Routing.emplace();
  // The nested records are filled by position, so the values must follow the order in which the
  // structs declare their members. Swapping two strings would still compile and quietly change the
  // record.
  routing.Instance = InstanceBasedRoutingData{
      "[tags]\nenv = \"prod\"\n",
      ScalingGroup{"asg-1", "web", 2, 4, 1,
                   std::vector<TargetGroup>{{"tg-1", 80, "HTTP"}, {"tg-2", 443, "HTTPS"}},
                   "us-east-1"}};
  routing.LB = LoadBalancedRoutingData{"alb", "name=web", "tag=x", "https://lb", "asg-1", 2};
  routing.Ports = std::vector<PortConfig>{
      {"http", "http", 80, 8080, "web", "forward", "", std::vector<RoutingRule>{{"/api/*"}}},
      {"https", "http", 443, 8080, "web", "redirect", "https://x", std::vector<RoutingRule>{}}};
  routing.CustomDomainProviders = std::map<std::string, JsonMap<JsonValue>>{
      {"route53", std::map<std::string, JsonValue>{{"hosted_zone_id", "Z123"}, {"ttl", 60.0}}}};
  routing.CS = ContainerRoutingData{"cluster", "svc", "us-east-1", 3};
  routing.Database = DatabaseRoutingData{"db-1", "us-east-1"};
  rule.HealthCheck = RuleHealthCheck{"http", "/health", 8080, 5, 200, 399};
  rule.Opts = RuleOptions{true, false, true,
                          std::map<std::string, JsonValue>{
                              {"ssh", JsonValue::object({{"port", 22.0}, {"user", "ec2"}})}}};
  rule.Metadata =
      RuleMetadata{std::map<std::string, std::string>{{"tg-1", "healthy"}},
                   std::map<std::string, JsonValue>{{"ips", JsonValue::array({"10.0.0.1"})}},
                   std::map<std::string, std::string>{{"provider", "aws"}},
                   std::vector<RuleError>{{"stop", "timeout"}}};
  rule.AccessPointID = "ap-1";
  // One timestamp has fractional seconds in UTC, the other whole seconds with an offset, so the
  // record carries both forms.
  rule.CreatedAt = Timestamp::ParseRfc3339("2024-05-06T07:08:09.123456Z").value();
  rule.UpdatedAt = Timestamp::ParseRfc3339("2024-05-07T07:08:09+02:00").value();
  rule.RemoteAccountID = "acct";
  return rule;
}

// A rule as most accounts hold them: instance routing with one port.
client::Rule TypicalRule(int64_t id) {
  using namespace client;
  Rule rule;
  rule.ID = id;
  rule.Name = "rule-" + std::to_string(id);
  rule.Kind = "instance";
  rule.CloudAccountID = "123456789012";
  rule.IdleTimeMins = 15;
  rule.HostName = "rule-" + std::to_string(id) + ".example.com";
  rule.CreatedBy = "7";
  RoutingData& routing = rule.Routing.emplace();
  // The scaling group is absent here, while the port's rule list and the map in the options are
  // present but empty.
  routing.Instance = InstanceBasedRoutingData{"[tags]\nenv = \"prod\"\n", std::nullopt};
  routing.Ports = std::vector<PortConfig>{
      {"http", "http", 80, 8080, "", "forward", "", std::vector<RoutingRule>{}}};
  rule.Opts = RuleOptions{false, false, false, std::map<std::string, JsonValue>{}};
  rule.CreatedAt = Timestamp::ParseRfc3339("2024-05-06T07:08:09.123456Z").value();
  rule.UpdatedAt = rule.CreatedAt;
  rule.RemoteAccountID = "acct";
  return rule;
}

// Best-of-5 decode time of a 10,000-rule listing answer, envelope included.
void ListingFigure(const char* label, client::Rule (*make)(int64_t)) {
  // The text is built before any clock starts, so encoding the 10,000 rules does not count towards
  // the decode figures.
  std::string listing = "{\"ts\":1,\"success\":true,\"response\":[";
  for (int i = 0; i < 10000; ++i) {
    if (i > 0) listing += ',';
    listing += client::ToJson(make(i)).value();
  }
  listing += "]}";
  // Start values in seconds, far above any real round, so the first round replaces them.
  double best_envelope = 1e9, best_rules = 1e9;
  for (int round = 0; round < 5; ++round) {
    double start = ThreadSeconds();
    client::Response envelope;
    // Decoding takes two passes: this one leaves the rules as raw text in the envelope, and the
    // next parses that text into records. A failure aborts, as the time of a failed decode means
    // nothing.
    if (!client::FromJson(listing, &envelope, client::JsonFraming::kFirstValue).ok()) std::abort();
    best_envelope = std::min(best_envelope, ThreadSeconds() - start);
    start = ThreadSeconds();
    client::JsonList<client::Rule> rules;
    // The count is checked as well, so that a decoder that stopped early could not pass for a fast
    // one.
    if (!client::FromJson(envelope.Response.text, &rules).ok() || rules->size() != 10000)
      std::abort();
    best_rules = std::min(best_rules, ThreadSeconds() - start);
  }
  // The total adds the best envelope time and the best rules time, which may come from different
  // rounds. Seconds become milliseconds: 0.010 and 0.050 print as 60.0 (10.0 + 50.0).
  std::printf(
      "10,000-rule listing, %s (%.1f MB): decode %.1f ms (envelope %.1f + rules %.1f, best of 5, "
      "thread CPU time)\n",
      label, listing.size() / 1e6, (best_envelope + best_rules) * 1e3, best_envelope * 1e3,
      best_rules * 1e3);
}

void RecordFigures() {
  const client::Rule rule = FilledRule(42);
  const std::string text = client::ToJson(rule).value();
  constexpr int kRounds = 20000;

  double start = ThreadSeconds();
  // Summing the sizes makes use of each encoded text, and gives the average size for the printout.
  size_t bytes = 0;
  for (int i = 0; i < kRounds; ++i) bytes += client::ToJson(rule).value().size();
  const double encode = ThreadSeconds() - start;

  start = ThreadSeconds();
  for (int i = 0; i < kRounds; ++i) {
    // A new record each round, so that each decode pays for its own allocations and finds no
    // values left by the previous one.
    client::Rule decoded;
    if (!client::FromJson(text, &decoded).ok()) std::abort();
  }
  const double decode = ThreadSeconds() - start;
  // Seconds for all rounds become microseconds for one: 0.2 s over 20,000 rounds is 10.00 us.
  std::printf("filled rule (%zu bytes): encode %.2f us, decode %.2f us (thread CPU time)\n",
              bytes / kRounds, encode / kRounds * 1e6, decode / kRounds * 1e6);

  ListingFigure("typical rules", &TypicalRule);
  ListingFigure("fully filled rules", &FilledRule);
}

// Sends the requests one after another from one thread, so the rate reflects the time of a single
// request, not what the server bears under parallel load. The first failure ends the process,
// since a rate that counted failed requests would mislead.
double RequestsPerSecond(const std::shared_ptr<client::Config>& config,
                         client::HttpTransport* transport, int64_t rule_id, int count) {
  client::Client c = client::Client::New(config, transport);
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    auto rule = client::GetRule(c, rule_id);
    if (!rule.ok()) {
      std::fprintf(stderr, "request failed: %s\n", rule.status().message().c_str());
      std::exit(1);
    }
  }
  return count / SecondsSince(start);
}

void TransportFigures() {
  const std::string cert = "/tmp/client_bench_standin_cert.pem";
  standin::Options options;
  options.api_key = "bench";
  options.tls = true;
  options.cert_out = cert;
  std::string error;
  auto server = standin::Server::Start(options, &error);
  if (!server) {
    std::fprintf(stderr, "stand-in: %s\n", error.c_str());
    std::exit(1);
  }
  int64_t id = server->AddRule("acct", R"({"name":"bench","kind":"instance"})", &error);
  // A negative id marks a failure, with the reason in `error`.
  if (id < 0) {
    std::fprintf(stderr, "stand-in rule: %s\n", error.c_str());
    std::exit(1);
  }
  auto config = std::make_shared<client::Config>();
  config->base_url =
      std::make_shared<const client::URL>(client::URL::Parse(server->BaseURL()).value());
  config->api_key = "bench";
  config->account_id = "acct";

  constexpr int kRequests = 1000;
  // Each transport lives in a block of its own, so the pooled one is destroyed before the second
  // measurement begins. The two runs differ only in reuse_connections.
  double pooled, fresh;
  {
    client::HttpTransportOptions pooled_options;
    pooled_options.ca_file = cert;
    client::HttpTransport transport(pooled_options);
    pooled = RequestsPerSecond(config, &transport, id, kRequests);
  }
  {
    client::HttpTransportOptions fresh_options;
    fresh_options.ca_file = cert;
    fresh_options.reuse_connections = false;
    client::HttpTransport transport(fresh_options);
    fresh = RequestsPerSecond(config, &transport, id, kRequests);
  }
  // The ratio says how many times faster pooling is: 5000 against 1000 requests per second prints
  // 5.0x.
  std::printf("HTTPS GET x%d: pooled %.0f req/s, fresh connection each %.0f req/s, ratio %.1fx\n",
              kRequests, pooled, fresh, pooled / fresh);
}

}  // namespace

int main(int argc, char** argv) {
  // The codec figures come first and need no server, so the early return below leaves a profile
  // free of network and TLS work.
  RecordFigures();
  // "--codec-only" leaves out the network figures (for profiling).
  if (argc > 1 && std::string(argv[1]) == "--codec-only") return 0;
  TransportFigures();
  return 0;
}
