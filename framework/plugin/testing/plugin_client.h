// Launches a provider executable the way Terraform does and talks to it:
// plugin environment, handshake line, mutual TLS that trusts only the
// certificate the plugin announced, the provider stub, the forwarded stdio
// stream and Shutdown.
//
// Thread-safety: the stdio text accessors may be called from any thread;
// the rest from the test's thread.
#ifndef FRAMEWORK_PLUGIN_TESTING_PLUGIN_CLIENT_H_
#define FRAMEWORK_PLUGIN_TESTING_PLUGIN_CLIENT_H_

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"
#include "framework/plugin/certificate.h"
#include "framework/status.h"
#include "proto/plugin.grpc.pb.h"
#include "proto/tfplugin5.grpc.pb.h"
#include "testsupport/child_process.h"

namespace framework::plugin::testing {

using testsupport::ChildProcess;
using testsupport::EnvChanges;

// The fields of a handshake line.
struct Handshake {
  int core_version = 0;
  int app_version = 0;
  std::string network;
  std::string address;
  std::string protocol;
  std::string certificate_der;  // decoded; empty without TLS
};

// Parses "1|5|tcp|127.0.0.1:PORT|grpc|CERT" (without line end).
StatusOr<Handshake> ParseHandshakeLine(std::string_view line);

// The standard health service's answer for `service` ("" for the server as
// a whole): 1 SERVING, 2 NOT_SERVING; an error carries gRPC's status (for an
// unknown service NOT_FOUND).
StatusOr<int> CheckHealth(const std::shared_ptr<grpc::Channel>& channel,
                          const std::string& service);

// The environment Terraform gives a plugin: magic cookie, protocol 5, port
// range 10000-25000 and, when `client_cert_pem` is not empty, the client
// certificate.
EnvChanges TerraformEnvironment(const std::string& client_cert_pem);

struct PluginClientOptions {
  std::vector<std::string> args;
  // Applied after TerraformEnvironment; nullopt removes a variable.
  EnvChanges env;
  // Sends a fresh client certificate in PLUGIN_CLIENT_CERT and dials with
  // TLS; without it the plugin must speak plain gRPC.
  bool auto_mtls = true;
  std::chrono::milliseconds handshake_timeout{20000};
};

class PluginClient {
 public:
  // Launches `path`, reads the handshake, dials, and opens the stdio stream.
  static StatusOr<std::unique_ptr<PluginClient>> Start(const std::string& path,
                                                       const PluginClientOptions& options = {});
  // Ends the stdio stream; kills the process if it still runs.
  ~PluginClient();
  PluginClient(const PluginClient&) = delete;
  PluginClient& operator=(const PluginClient&) = delete;

  const Handshake& handshake() const { return handshake_; }
  ChildProcess& process() { return *process_; }
  const std::shared_ptr<grpc::Channel>& channel() const { return channel_; }
  tfplugin5::Provider::Stub& provider() { return *provider_; }
  // Our client certificate (empty without automatic mutual TLS).
  const CertificateAndKey& client_certificate() const { return client_certificate_; }

  // What arrived over the stdio stream so far, per channel.
  std::string StdoutText() const;
  std::string StderrText() const;
  // Every message of the stdio stream so far, in order.
  std::vector<::plugin::StdioData> StdioMessages() const;
  // True once the forwarded standard output contains `needle`.
  bool WaitForStdout(std::string_view needle, std::chrono::milliseconds timeout);

  // Calls plugin.GRPCController/Shutdown. The plugin may cut the call off
  // while stopping, so only a failure to reach it at all is an error.
  Status Shutdown();
  // The process's exit status, see ChildProcess::Wait.
  StatusOr<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  PluginClient() = default;
  void ReadStdio();

  std::unique_ptr<ChildProcess> process_;
  Handshake handshake_;
  CertificateAndKey client_certificate_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<tfplugin5::Provider::Stub> provider_;

  grpc::ClientContext stdio_context_;
  std::thread stdio_reader_;
  mutable std::mutex stdio_mu_;
  std::condition_variable stdio_changed_;
  std::vector<::plugin::StdioData> stdio_messages_ GUARDED_BY(stdio_mu_);
};

}  // namespace framework::plugin::testing

#endif  // FRAMEWORK_PLUGIN_TESTING_PLUGIN_CLIENT_H_
