// Whole Terraform runs against a distant service: apply, plan and destroy of
// N marlock-rvo_slumberwatch_rule resources at Terraform's -parallelism,
// with the real `terraform` running the provider executable (installed as a
// development override, as the acceptance tests do) against
// `service-standin --tls --round-trip-delay MS` on the loopback.
//
// For each command it prints the wall time, the API requests and new
// connections the stand-in saw, the requests per resource, Terraform's
// slowest "complete after" line, what became of each provider process's
// connections (the line the provider logs at debug level when its process
// ends), and the floor: the same command at 0 ms
// plus ceil(N / parallelism) x (requests per resource) x the round trip,
// that is, the time the round trips alone add when every wave of
// `parallelism` operations pays its requests once.
//
// Usage: terraform_latency_bench [--rules 30,200] [--rtt 0,50]
//            [--parallelism 10] [--timeout SECONDS] [--provider PATH]
//            [--standin PATH]
// The round trips of 0 ms run first, as the floor needs them. Every command
// is interrupted after --timeout seconds (default 600).
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "pkg/tf/acceptance/terraform_workdir.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr char kKey[] = "bench-key";
constexpr char kAccount[] = "bench-account";

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "terraform_latency_bench: %s\n", message.c_str());
  std::exit(1);
}

std::vector<int> NumberList(const std::string& text) {
  std::vector<int> numbers;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    numbers.push_back(std::atoi(text.substr(start, end - start).c_str()));
    start = end + 1;
  }
  return numbers;
}

struct Settings {
  std::vector<int> rules = {30, 200};
  std::vector<int> round_trips_ms = {0, 50};
  int parallelism = 10;
  int timeout_seconds = 600;
  std::string provider = DEFAULT_PROVIDER_PATH;
  std::string standin = DEFAULT_STANDIN_PATH;
};

Settings ParseArgs(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) Die("usage: see the comment at the top of terraform_latency_bench.cc");
    const std::string value = argv[++i];
    if (flag == "--rules") {
      settings.rules = NumberList(value);
    } else if (flag == "--rtt") {
      settings.round_trips_ms = NumberList(value);
    } else if (flag == "--parallelism") {
      settings.parallelism = std::max(1, std::atoi(value.c_str()));
    } else if (flag == "--timeout") {
      settings.timeout_seconds = std::max(1, std::atoi(value.c_str()));
    } else if (flag == "--provider") {
      settings.provider = value;
    } else if (flag == "--standin") {
      settings.standin = value;
    } else {
      Die("unknown flag " + flag);
    }
  }
  // The floor needs each count's run without delay before the others.
  std::sort(settings.round_trips_ms.begin(), settings.round_trips_ms.end());
  return settings;
}

// The stand-in executable, with its control endpoints over the loopback.
class Standin {
 public:
  Standin(const Settings& settings, int round_trip_ms, const std::string& cert_path) {
    auto child =
        testsupport::ChildProcess::Spawn(settings.standin,
                                         {"--tls", "--api-key", kKey, "--cert-out", cert_path,
                                          "--round-trip-delay", std::to_string(round_trip_ms)},
                                         {});
    if (!child.ok()) Die("cannot start the stand-in: " + child.status().message());
    process_ = std::move(*child);
    auto line = process_->FirstStdoutLine(std::chrono::seconds(30));
    if (!line.ok()) Die("the stand-in did not start: " + process_->StderrText());
    const std::string prefix = "listening on ";
    if (line->rfind(prefix, 0) != 0) Die("unexpected first line of the stand-in: " + *line);
    url_ = line->substr(prefix.size());
    port_ = std::atoi(url_.substr(url_.rfind(':') + 1).c_str());
  }

  const std::string& url() const { return url_; }

  Json Get(const std::string& path) {
    httplib::SSLClient client("localhost", port_);
    client.enable_server_certificate_verification(false);
    client.set_read_timeout(60);
    auto result = client.Get(path.c_str());
    if (!result || result->status != 200) Die("GET " + path + " failed at the stand-in");
    return Json::parse(result->body);
  }
  void Delete(const std::string& path) {
    httplib::SSLClient client("localhost", port_);
    client.enable_server_certificate_verification(false);
    if (!client.Delete(path.c_str())) Die("DELETE " + path + " failed at the stand-in");
  }
  // Control requests open a connection each; they are not API requests.
  int64_t ApiConnections() { return Get("/_standin/connections")["tls_handshakes"].get<int64_t>(); }

 private:
  std::unique_ptr<testsupport::ChildProcess> process_;
  std::string url_;
  int port_ = 0;
};

std::string Configuration(const std::string& url, int rules) {
  return R"(terraform {
  required_providers {
    marlock-rvo = {
      source = ")" PROVIDER_ADDRESS R"("
    }
  }
}

provider "marlock-rvo" {
  token              = ")" +
         std::string(kKey) + R"("
  api_url            = ")" +
         url + R"("
  account_identifier = ")" +
         kAccount + R"("
}

resource "marlock-rvo_slumberwatch_rule" "bench" {
  count            = )" +
         std::to_string(rules) + R"(
  name             = "bench-${count.index}"
  kind             = "instance"
  cloud_account_id = "cloud-1"

  filter {
    resource_id = "i-${count.index}"
  }
}
)";
}

// "METHOD path" with ids and the account folded, so that requests of one
// kind count together.
std::string RequestKind(const Json& request) {
  static const std::regex account("/accounts/[^/]*/");
  static const std::regex number("/[0-9]+(/|$)");
  std::string path =
      std::regex_replace(request["path"].get<std::string>(), account, "/accounts/{account}/");
  path = std::regex_replace(path, number, "/{id}$1");
  return request["method"].get<std::string>() + " " + path;
}

// Terraform's slowest "... complete after Ns" (or "XmYs") line, in seconds.
int SlowestCompletion(const std::string& output) {
  static const std::regex after("complete after (?:([0-9]+)m)?([0-9]+)s");
  int slowest = 0;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), after);
       it != std::sregex_iterator(); ++it) {
    int seconds = std::atoi((*it)[2].str().c_str());
    if ((*it)[1].matched) seconds += 60 * std::atoi((*it)[1].str().c_str());
    slowest = std::max(slowest, seconds);
  }
  return slowest;
}

// What a provider process logs when it ends: the connections it opened and
// what the pool closed, by cause.
struct ProcessConnections {
  int opened = 0;
  int reopened = 0;
  int lingering = 0;
  int quiet = 0;
  int on_return = 0;
};

std::vector<ProcessConnections> ConnectionsAtTheEnd(const std::string& log_path) {
  static const std::regex line(
      "connections at the end: opened=([0-9]+) reopened=([0-9]+) closed_lingering=([0-9]+) "
      "closed_quiet=([0-9]+) closed_on_return=([0-9]+)");
  std::vector<ProcessConnections> processes;
  std::ifstream in(log_path);
  std::string text;
  while (std::getline(in, text)) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    processes.push_back({std::atoi(m[1].str().c_str()), std::atoi(m[2].str().c_str()),
                         std::atoi(m[3].str().c_str()), std::atoi(m[4].str().c_str()),
                         std::atoi(m[5].str().c_str())});
  }
  return processes;
}

struct Row {
  int rules = 0;
  int round_trip_ms = 0;
  std::string command;
  double seconds = 0;
  size_t requests = 0;
  double requests_per_resource = 0;
  int64_t connections = 0;
  int slowest_completion = 0;
  std::map<std::string, int> kinds;
  std::vector<ProcessConnections> processes;
};

Row RunCommand(tf::acceptance::TerraformWorkdir& workdir, Standin& standin,
               const std::string& cert_path, const std::string& command, int rules,
               int round_trip_ms, int parallelism) {
  std::vector<std::string> args = {command, "-no-color", "-input=false",
                                   "-parallelism=" + std::to_string(parallelism)};
  if (command != "plan") args.push_back("-auto-approve");
  standin.Delete("/_standin/requests");
  const int64_t connections_before = standin.ApiConnections();
  // The client reads CURL_CA_BUNDLE first. The provider's log at debug
  // level, not trace: the one line of each process that counts its
  // connections, and the few others of that level.
  const std::map<std::string, std::string> env = {
      {"CURL_CA_BUNDLE", cert_path}, {"SSL_CERT_FILE", cert_path}, {"TF_LOG_PROVIDER", "DEBUG"}};
  Clock::time_point start = Clock::now();
  tf::acceptance::CommandResult result = workdir.Run(args, {}, env);
  Row row;
  row.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (result.exit_code != 0) {
    Die("terraform " + command + " failed (" + result.error + "):\n" +
        tf::acceptance::TailLines(result.stdout_text + result.stderr_text, 30));
  }
  // One more for the asking itself.
  row.connections = standin.ApiConnections() - connections_before - 1;
  const Json requests = standin.Get("/_standin/requests");
  row.rules = rules;
  row.round_trip_ms = round_trip_ms;
  row.command = command;
  row.requests = requests.size();
  size_t per_rule = 0;
  for (const Json& request : requests) {
    const std::string kind = RequestKind(request);
    ++row.kinds[kind];
    if (kind.find("slumberwatch/rules") != std::string::npos) ++per_rule;
  }
  row.requests_per_resource = static_cast<double>(per_rule) / rules;
  row.slowest_completion = SlowestCompletion(result.stdout_text);
  row.processes = ConnectionsAtTheEnd(result.log_path);
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = ParseArgs(argc, argv);
  auto terraform = tf::acceptance::FindTerraform();
  if (!terraform.ok()) Die(terraform.status().message());

  std::vector<Row> rows;
  for (int rules : settings.rules) {
    for (int round_trip_ms : settings.round_trips_ms) {
      std::fprintf(stderr, "%d rules at %d ms...\n", rules, round_trip_ms);
      testsupport::TempDir dir;
      const std::string cert_path = dir.File("standin.pem");
      Standin standin(settings, round_trip_ms, cert_path);
      tf::acceptance::WorkdirOptions options;
      options.terraform = *terraform;
      options.provider_address = PROVIDER_ADDRESS;
      options.provider_executable = settings.provider;
      options.command_timeout = std::chrono::seconds(settings.timeout_seconds);
      auto workdir = tf::acceptance::TerraformWorkdir::Create(options);
      if (!workdir.ok()) Die(workdir.status().message());
      base::Status written =
          (*workdir)->WriteConfig({{"main.tf", Configuration(standin.url(), rules)}});
      if (!written.ok()) Die(written.message());
      for (const char* command : {"apply", "plan", "destroy"}) {
        rows.push_back(RunCommand(**workdir, standin, cert_path, command, rules, round_trip_ms,
                                  settings.parallelism));
      }
    }
  }

  std::printf(
      "terraform, -parallelism=%d, TLS stand-in; floor = the run at 0 ms + "
      "ceil(N / %d) x requests per resource x RTT\n",
      settings.parallelism, settings.parallelism);
  std::printf(
      "per_proc: connections each provider process opened, as it logs at its end; in brackets "
      "what it closed or reopened: r reopened (the server closed one), l lingered out, q closed "
      "by a quiet handshake, u handed back unusable; the columns after sum them\n\n");
  std::printf("%6s %6s %-8s %9s %9s %9s %9s %11s %9s %7s  %-15s %8s %8s %6s %9s\n", "rules",
              "rtt_ms", "command", "seconds", "requests", "per_rule", "conns", "slowest_op",
              "floor_s", "ratio", "per_proc", "reopened", "lingered", "quiet", "on_return");
  for (const Row& row : rows) {
    const Row* base = nullptr;
    for (const Row& other : rows) {
      if (other.rules == row.rules && other.command == row.command && other.round_trip_ms == 0) {
        base = &other;
      }
    }
    std::string floor_text = "-", ratio_text = "-";
    if (base != nullptr) {
      const double waves = std::ceil(static_cast<double>(row.rules) / settings.parallelism);
      const double floor =
          base->seconds + waves * row.requests_per_resource * row.round_trip_ms / 1000.0;
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%.2f", floor);
      floor_text = buffer;
      std::snprintf(buffer, sizeof buffer, "%.2f", row.seconds / floor);
      ratio_text = buffer;
    }
    // Per provider process that opened a connection, as its own line says.
    std::string per_process;
    ProcessConnections sum;
    for (const ProcessConnections& process : row.processes) {
      // A process that configured the provider and sent nothing.
      if (process.opened == 0) continue;
      if (!per_process.empty()) per_process += "+";
      per_process += std::to_string(process.opened);
      // Which closings were its own: beyond 8, a closing made it open again.
      std::string closed;
      for (const auto& [letter, count] : {std::pair{'r', process.reopened},
                                          {'l', process.lingering},
                                          {'q', process.quiet},
                                          {'u', process.on_return}}) {
        if (count > 0) closed += letter + std::to_string(count);
      }
      if (!closed.empty()) per_process += "(" + closed + ")";
      sum.reopened += process.reopened;
      sum.lingering += process.lingering;
      sum.quiet += process.quiet;
      sum.on_return += process.on_return;
    }
    if (per_process.empty()) per_process = "-";
    std::printf("%6d %6d %-8s %9.2f %9zu %9.2f %9lld %10ds %9s %7s  %-15s %8d %8d %6d %9d\n",
                row.rules, row.round_trip_ms, row.command.c_str(), row.seconds, row.requests,
                row.requests_per_resource, static_cast<long long>(row.connections),
                row.slowest_completion, floor_text.c_str(), ratio_text.c_str(), per_process.c_str(),
                sum.reopened, sum.lingering, sum.quiet, sum.on_return);
  }
  std::printf("\nrequests by kind:\n");
  for (const Row& row : rows) {
    if (row.round_trip_ms != settings.round_trips_ms.back()) continue;
    std::printf("  %d rules, %s:", row.rules, row.command.c_str());
    for (const auto& [kind, count] : row.kinds) std::printf("  %s x%d", kind.c_str(), count);
    std::printf("\n");
  }
  return 0;
}
