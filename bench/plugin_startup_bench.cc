// Measures how fast the provider process comes up as Terraform starts it,
// with automatic mutual TLS on:
//   - from exec to the handshake line on its standard output,
//   - the first GetSchema call, TLS handshake included,
//   - the provider's resident memory (VmRSS) after that call,
//   - the CPU time the provider process used over its whole life (start,
//     that call, shutdown), which a loaded machine distorts far less than
//     the wall-clock figures.
// Prints the median and the range over the runs.
//
// Usage: plugin_startup_bench [PROVIDER_EXECUTABLE [RUNS]]
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "framework/plugin/certificate.h"
#include "framework/plugin/testing/plugin_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using framework::plugin::testing::ChildProcess;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long ResidentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void Report(const char* what, std::vector<double> values, const char* unit) {
  std::sort(values.begin(), values.end());
  double median = values[values.size() / 2];
  if (values.size() % 2 == 0) median = (median + values[values.size() / 2 - 1]) / 2;
  std::printf("%-34s median %8.2f %s   min %8.2f   max %8.2f\n", what, median, unit, values.front(),
              values.back());
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : DEFAULT_PROVIDER_PATH;
  int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 25;

  // Terraform makes its certificate before launching; so do we, untimed.
  auto client_cert = framework::plugin::GenerateSelfSignedCertificate();
  if (!client_cert.ok()) {
    std::fprintf(stderr, "client certificate: %s\n", client_cert.status().message().c_str());
    return 1;
  }
  auto env = framework::plugin::testing::TerraformEnvironment(client_cert->certificate_pem);

  auto children_cpu_ms = [] {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
  };
  std::vector<double> handshake_ms, schema_ms, rss_mib, cpu_ms;
  for (int run = 0; run < runs; ++run) {
    double cpu_before = children_cpu_ms();
    Clock::time_point start = Clock::now();
    auto child = ChildProcess::Spawn(path, {}, env);
    if (!child.ok()) {
      std::fprintf(stderr, "%s\n", child.status().message().c_str());
      return 1;
    }
    auto line = (*child)->FirstStdoutLine(std::chrono::seconds(20));
    Clock::time_point handshake_at = Clock::now();
    if (!line.ok()) {
      std::fprintf(stderr, "%s\n%s\n", line.status().message().c_str(),
                   (*child)->StderrText().c_str());
      return 1;
    }
    auto handshake = framework::plugin::testing::ParseHandshakeLine(*line);
    auto server_pem = handshake.ok() ? framework::plugin::DerToPem(handshake->certificate_der)
                                     : framework::StatusOr<std::string>(handshake.status());
    if (!server_pem.ok()) {
      std::fprintf(stderr, "bad handshake: %s\n", line->c_str());
      return 1;
    }

    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = *server_pem;
    tls.pem_private_key = client_cert->private_key_pem;
    tls.pem_cert_chain = client_cert->certificate_pem;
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
      std::fprintf(stderr, "GetSchema: %s\n", status.error_message().c_str());
      return 1;
    }
    long rss = ResidentKib((*child)->pid());

    grpc::ClientContext shutdown_context;
    plugin::Empty empty, reply;
    (void)plugin::GRPCController::NewStub(channel)->Shutdown(&shutdown_context, empty, &reply);
    (void)(*child)->Wait(std::chrono::seconds(20));

    handshake_ms.push_back(Millis(handshake_at - start));
    schema_ms.push_back(Millis(call_end - call_start));
    rss_mib.push_back(rss / 1024.0);
    cpu_ms.push_back(children_cpu_ms() - cpu_before);
  }
  // The part of the start-up that automatic mutual TLS adds, in process.
  std::vector<double> certificate_ms;
  for (int run = 0; run < runs; ++run) {
    Clock::time_point start = Clock::now();
    auto certificate = framework::plugin::GenerateSelfSignedCertificate();
    certificate_ms.push_back(Millis(Clock::now() - start));
    if (!certificate.ok()) return 1;
  }

  std::printf("provider: %s, %d runs, automatic mutual TLS on\n", path.c_str(), runs);
  Report("exec to handshake line", handshake_ms, "ms ");
  Report("first GetSchema incl. TLS set-up", schema_ms, "ms ");
  Report("resident memory after it", rss_mib, "MiB");
  Report("provider CPU time, whole life", cpu_ms, "ms ");
  Report("P-521 certificate generation", certificate_ms, "ms ");
  return 0;
}
