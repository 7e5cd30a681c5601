// Measures how fast the provider process comes up as Terraform starts it,
// with automatic mutual TLS on, beside the floor server (plugin_floor_server:
// the least gRPC server with the same mutual TLS, from the same libraries),
// the two started alternately in the same run:
//   - from exec to the handshake line on its standard output,
//   - the CPU time the process has used when the line arrives (all its
//     threads, those that already ended included, and slightly more than to
//     the line itself, since threads run on meanwhile),
//   - the threads running when the line arrives,
//   - the first GetSchema call, TLS handshake included,
//   - the resident memory (VmRSS) after that call,
//   - the CPU time the process used over its whole life (start, that call,
//     shutdown), which a loaded machine distorts far less than the
//     wall-clock figures.
// Prints the median and the range over the runs. Both run from fresh copies
// of their files.
//
// Usage: plugin_startup_bench [PROVIDER_EXECUTABLE [FLOOR_EXECUTABLE|- [RUNS]]]
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/plugin/certificate.h"
#include "framework/plugin/testing/plugin_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using framework::plugin::testing::ChildProcess;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A number field of /proc/PID/status ("VmRSS", "Threads"); -1 if missing.
long StatusField(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  }
  return -1;
}

// CPU time the process has used so far, threads that already ended
// included, from the scheduler's nanosecond accounting (unlike wall time,
// hardly affected by other load); -1 if the clock cannot be read.
double CpuMs(pid_t pid) {
  clockid_t clock;
  timespec used{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0) return -1;
  return used.tv_sec * 1e3 + used.tv_nsec / 1e6;
}

struct Summary {
  double median = 0, min = 0, max = 0;
};

Summary Summarise(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  double median = values[values.size() / 2];
  if (values.size() % 2 == 0) median = (median + values[values.size() / 2 - 1]) / 2;
  return {median, values.front(), values.back()};
}

struct Figures {
  std::vector<double> handshake_ms, handshake_cpu_ms, threads, schema_ms, rss_mib, cpu_ms;
};

double ChildrenCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Starts `path` as Terraform would, calls GetSchema once and shuts it down.
bool MeasureOnce(const std::string& path, const framework::plugin::CertificateAndKey& client_cert,
                 const framework::plugin::testing::EnvChanges& env, Figures* figures) {
  double cpu_before = ChildrenCpuMs();
  Clock::time_point start = Clock::now();
  auto child = ChildProcess::Spawn(path, {}, env);
  if (!child.ok()) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), child.status().message().c_str());
    return false;
  }
  auto line = (*child)->FirstStdoutLine(std::chrono::seconds(20));
  Clock::time_point handshake_at = Clock::now();
  long threads = StatusField((*child)->pid(), "Threads");
  double handshake_cpu = CpuMs((*child)->pid());
  if (!line.ok()) {
    std::fprintf(stderr, "%s: %s\n%s\n", path.c_str(), line.status().message().c_str(),
                 (*child)->StderrText().c_str());
    return false;
  }
  auto handshake = framework::plugin::testing::ParseHandshakeLine(*line);
  auto server_pem = handshake.ok() ? framework::plugin::DerToPem(handshake->certificate_der)
                                   : framework::StatusOr<std::string>(handshake.status());
  if (!server_pem.ok()) {
    std::fprintf(stderr, "%s: bad handshake: %s\n", path.c_str(), line->c_str());
    return false;
  }

  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = *server_pem;
  tls.pem_private_key = client_cert.private_key_pem;
  tls.pem_cert_chain = client_cert.certificate_pem;
  grpc::ChannelArguments arguments;
  arguments.SetSslTargetNameOverride("localhost");
  arguments.SetMaxReceiveMessageSize(256 << 20);
  auto channel =
      grpc::CreateCustomChannel(handshake->address, grpc::SslCredentials(tls), arguments);
  auto stub = tfplugin5::Provider::NewStub(channel);
  grpc::ClientContext context;
  context.set_wait_for_ready(true);
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  tfplugin5::GetProviderSchema::Request request;
  tfplugin5::GetProviderSchema::Response response;
  Clock::time_point call_start = Clock::now();
  grpc::Status status = stub->GetSchema(&context, request, &response);
  Clock::time_point call_end = Clock::now();
  if (!status.ok()) {
    std::fprintf(stderr, "%s: GetSchema: %s\n", path.c_str(), status.error_message().c_str());
    return false;
  }
  long rss = StatusField((*child)->pid(), "VmRSS");

  grpc::ClientContext shutdown_context;
  plugin::Empty empty, reply;
  (void)plugin::GRPCController::NewStub(channel)->Shutdown(&shutdown_context, empty, &reply);
  (void)(*child)->Wait(std::chrono::seconds(20));

  figures->handshake_ms.push_back(Millis(handshake_at - start));
  figures->handshake_cpu_ms.push_back(handshake_cpu);
  figures->threads.push_back(static_cast<double>(threads));
  figures->schema_ms.push_back(Millis(call_end - call_start));
  figures->rss_mib.push_back(rss / 1024.0);
  figures->cpu_ms.push_back(ChildrenCpuMs() - cpu_before);
  return true;
}

// Copies of executables in a temporary directory, removed with it.
class FreshCopies {
 public:
  FreshCopies() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "plugin_startup.XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~FreshCopies() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  // Points `*path` at a new copy of the executable it names.
  bool Add(std::string* path) {
    std::error_code error;
    std::filesystem::path copy = std::filesystem::path(dir_) / std::to_string(count_++) /
                                 std::filesystem::path(*path).filename();
    if (!dir_.empty()) {
      std::filesystem::create_directory(copy.parent_path(), error);
      if (!error) std::filesystem::copy_file(*path, copy, error);
    }
    if (dir_.empty() || error) {
      std::fprintf(stderr, "copying %s: %s\n", path->c_str(),
                   dir_.empty() ? "no temporary directory" : error.message().c_str());
      return false;
    }
    *path = copy.string();
    return true;
  }

 private:
  std::string dir_;
  int count_ = 0;
};

void Report(const char* what, const std::vector<double>& provider, const std::vector<double>& floor,
            const char* unit) {
  Summary p = Summarise(provider);
  std::printf("%-34s %8.2f %-3s (%7.2f-%7.2f)", what, p.median, unit, p.min, p.max);
  if (!floor.empty()) {
    Summary f = Summarise(floor);
    std::printf("   floor %8.2f (%7.2f-%7.2f)   provider/floor %5.2f", f.median, f.min, f.max,
                f.median > 0 ? p.median / f.median : 0.0);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : DEFAULT_PROVIDER_PATH;
  std::string floor_path = argc > 2 ? argv[2] : DEFAULT_FLOOR_PATH;
  if (floor_path == "-") floor_path.clear();
  int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 25;

  // Terraform makes its certificate before launching; so do we, untimed.
  auto client_cert = framework::plugin::GenerateSelfSignedCertificate();
  if (!client_cert.ok()) {
    std::fprintf(stderr, "client certificate: %s\n", client_cert.status().message().c_str());
    return 1;
  }
  auto env = framework::plugin::testing::TerraformEnvironment(client_cert->certificate_pem);

  // Alternately, so that the machine's load weighs on both alike, and each
  // first in every other pair, so that neither gains from the order.
  Figures provider, floor;
  auto measure = [&](const std::string& executable, Figures* figures) {
    return MeasureOnce(executable, *client_cert, env, figures);
  };
  // Both run from fresh copies in one directory, as terraform init leaves a
  // provider: how an executable's file came to be cached (written by a
  // linker long ago, or just copied) moves its page faults, and so its
  // start-up and resident memory, by several percent.
  const std::string shown_path = path, shown_floor_path = floor_path;
  FreshCopies copies;
  if (!copies.Add(&path) || (!floor_path.empty() && !copies.Add(&floor_path))) return 1;
  for (int run = 0; run < runs; ++run) {
    bool provider_first = floor_path.empty() || run % 2 == 0;
    if (provider_first && !measure(path, &provider)) return 1;
    if (!floor_path.empty() && !measure(floor_path, &floor)) return 1;
    if (!provider_first && !measure(path, &provider)) return 1;
  }
  // The part of the start-up that automatic mutual TLS adds, in process.
  std::vector<double> certificate_ms;
  for (int run = 0; run < runs; ++run) {
    Clock::time_point start = Clock::now();
    auto certificate = framework::plugin::GenerateSelfSignedCertificate();
    certificate_ms.push_back(Millis(Clock::now() - start));
    if (!certificate.ok()) return 1;
  }

  std::printf("provider: %s\n", shown_path.c_str());
  if (!floor_path.empty()) std::printf("floor:    %s\n", shown_floor_path.c_str());
  std::printf(
      "%d runs each, alternating (each first in every other pair), automatic mutual TLS "
      "on; median (min-max)\n",
      runs);
  Report("exec to handshake line", provider.handshake_ms, floor.handshake_ms, "ms");
  Report("CPU time to the handshake line", provider.handshake_cpu_ms, floor.handshake_cpu_ms, "ms");
  Report("threads at the handshake line", provider.threads, floor.threads, "");
  Report("first GetSchema incl. TLS set-up", provider.schema_ms, floor.schema_ms, "ms");
  Report("resident memory after it", provider.rss_mib, floor.rss_mib, "MiB");
  Report("CPU time, whole life", provider.cpu_ms, floor.cpu_ms, "ms");
  Report("P-521 certificate generation", certificate_ms, {}, "ms");
  return 0;
}
