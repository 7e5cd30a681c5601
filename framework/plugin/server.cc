#include "framework/plugin/server.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/json_quote.h"
#include "framework/log_sink.h"
#include "framework/plugin/certificate.h"
#include "framework/plugin/connection_feed.h"
#include "framework/plugin/framework_log.h"
#include "framework/plugin/handshake.h"
#include "framework/plugin/health_service.h"
#include "framework/plugin/interrupt_watcher.h"
#include "framework/plugin/listener.h"
#include "framework/plugin/platform.h"
#include "framework/plugin/plugin_services.h"
#include "framework/plugin/reflection_service.h"
#include "framework/plugin/stdio_forwarding.h"
#include "framework/plugin/tls_library_settings.h"

namespace framework::plugin {
namespace {

// Requests from the host may carry whole configurations and states.
constexpr int kMaxReceiveMessageBytes = 256 << 20;
constexpr auto kReattachWait = std::chrono::seconds(2);

using platform::kStandardError;
using platform::kStandardOutput;
using platform::WriteAll;

const char* Env(const char* name) { return std::getenv(name); }

// What the listener needs before a server can be built on it.
struct ListenerSetup {
  std::unique_ptr<Listener> listener;
  std::shared_ptr<grpc::ServerCredentials> credentials;
  std::string certificate_der;  // empty without TLS
};

// Opens the listener and, when the host handed over a client certificate,
// prepares mutual TLS. Failures are logged; nullopt means give up.
std::optional<ListenerSetup> PrepareListener(FrameworkLog& log) {
  StatusOr<PortRange> range = ParsePortRange(Env("PLUGIN_MIN_PORT"), Env("PLUGIN_MAX_PORT"));
  StatusOr<std::unique_ptr<Listener>> listener =
      range.ok() ? Listener::Open(*range) : StatusOr<std::unique_ptr<Listener>>(range.status());
  if (!listener.ok()) {
    log.Log(LogLevel::kError, "plugin init error", {{"error", listener.status().message()}});
    return std::nullopt;
  }
  ListenerSetup setup;
  setup.listener = std::move(listener).value();

  const char* client_cert = Env("PLUGIN_CLIENT_CERT");
  if (client_cert == nullptr || *client_cert == '\0') {
    setup.credentials = grpc::InsecureServerCredentials();
    return setup;
  }
  log.Log(LogLevel::kInfo, "configuring server automatic mTLS");
  Status tls_settings = ApplyServerTlsLibrarySettings();
  if (!tls_settings.ok()) {
    // Only a cost: the connection works with the library's defaults.
    log.Log(LogLevel::kWarn, "TLS library settings not applied",
            {{"error", tls_settings.message()}});
  }
  CertificatePool pool = ParseCertificatePool(client_cert);
  if (pool.count == 0) {
    log.Log(LogLevel::kError, "client cert provided but failed to parse", {{"cert", client_cert}});
  }
  StatusOr<CertificateAndKey> own = GenerateSelfSignedCertificate();
  if (!own.ok()) {
    log.Log(LogLevel::kError, "failed to generate client certificate",
            {{"error", own.status().message()}});
    return std::nullopt;
  }
  grpc::SslServerCredentialsOptions options(
      GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  // An empty root list would let the TLS library fall back to its defaults;
  // trusting only our own certificate instead admits no client at all, since
  // no client holds its key.
  options.pem_root_certs = pool.count > 0 ? pool.pem : own->certificate_pem;
  options.pem_key_cert_pairs.push_back({own->private_key_pem, own->certificate_pem});
  // The library's floor is TLS 1.2 already; tests check that 1.1 is refused.
  setup.credentials = grpc::SslServerCredentials(options);
  if (!setup.credentials) {
    log.Log(LogLevel::kError, "failed to parse client certificate",
            {{"error", "the TLS library refused the generated key pair"}});
    return std::nullopt;
  }
  setup.certificate_der = std::move(own->certificate_der);
  return setup;
}

// A running gRPC server on our own listener, fed by a ConnectionFeed.
//
// Thread-safety: RequestStop may be called from any thread; the rest from
// the thread that started the server.
class PluginServer {
 public:
  // `options` supplies the provider service's name and the descriptors for
  // reflection; the descriptors must outlive the server.
  static StatusOr<std::unique_ptr<PluginServer>> Start(ListenerSetup setup, grpc::Service* provider,
                                                       const ServeOptions& options,
                                                       FrameworkLog* log) {
    std::unique_ptr<PluginServer> server(new PluginServer(std::move(setup), options, log));
    Status status = server->Build(provider);
    if (!status.ok()) return status;
    return server;
  }

  ~PluginServer() { Stop(); }

  std::string address() const { return feed_->address(); }
  const std::string& certificate_der() const { return certificate_der_; }
  StdioHub* hub() { return &hub_; }

  // Takes connections on the calling thread, which spares start-up a thread,
  // until a stop is requested or connections can no longer be taken.
  void ServeUntilStopRequested() { feed_->Run(); }

  void RequestStop() { feed_->Stop(); }

  // Cuts off calls in flight and stops accepting. Idempotent.
  void Stop() {
    if (stopped_) return;
    stopped_ = true;
    feed_->Stop();
    health_.Close();
    hub_.Close();
    if (server_) server_->Shutdown(std::chrono::system_clock::now());
  }

 private:
  PluginServer(ListenerSetup setup, const ServeOptions& options, FrameworkLog* log)
      : feed_(ConnectionFeed::Create(std::move(setup.listener), log)),
        credentials_(std::move(setup.credentials)),
        certificate_der_(std::move(setup.certificate_der)),
        controller_([this] { RequestStop(); }),
        stdio_(&hub_),
        reflection_(ReflectedServiceNames(options), options.reflection_descriptors) {}

  // The plugin's own services, then the provider's.
  static std::vector<std::string> ReflectedServiceNames(const ServeOptions& options) {
    std::vector<std::string> names = {
        BrokerService::kName, ControllerService::kName, StdioService::kName,
        grpc::health::v1::Health::service_full_name(),
        grpc::reflection::v1alpha::ServerReflection::service_full_name()};
    if (!options.provider_service_name.empty()) names.push_back(options.provider_service_name);
    return names;
  }

  Status Build(grpc::Service* provider) {
    grpc::ServerBuilder builder;
    feed_->Configure(&builder, credentials_);
    builder.SetMaxReceiveMessageSize(kMaxReceiveMessageBytes);
    builder.RegisterService(&broker_);
    builder.RegisterService(&controller_);
    builder.RegisterService(&stdio_);
    builder.RegisterService(&health_);
    builder.RegisterService(&reflection_);
    builder.RegisterService(provider);
    server_ = builder.BuildAndStart();
    if (!server_) return Status::Error("the gRPC server could not be started");
    return feed_->Start();
  }

  std::unique_ptr<ConnectionFeed> feed_;
  std::shared_ptr<grpc::ServerCredentials> credentials_;
  std::string certificate_der_;
  StdioHub hub_;
  BrokerService broker_;
  ControllerService controller_;
  StdioService stdio_;
  HealthService health_;
  ReflectionService reflection_;
  std::unique_ptr<grpc::Server> server_;
  bool stopped_ = false;
};

// The standard error the process had at start, kept for the framework log
// after descriptor 2 is replaced by the stdio pipe.
int DuplicateStandardError() { return platform::Duplicate(kStandardError); }

void LogPluginAddress(FrameworkLog& log, const PluginServer& server) {
  std::string address = server.address();
  log.Log(LogLevel::kDebug, "plugin address", {{"address", address}, {"network", "tcp"}});
}

}  // namespace

void Serve(const ServeOptions& options) {
  // The standard error the process had at start: the framework log and the
  // provider's log lines stay with it rather than following descriptor 2
  // into the stdio pipe.
  int log_fd = DuplicateStandardError();
  FdLogSink provider_log(log_fd >= 0 ? log_fd : kStandardError);
  std::unique_ptr<grpc::Service> provider = options.provider_factory(&provider_log);

  if (!MagicCookieMatches(Env(std::string(kMagicCookieKey).c_str()))) {
    WriteAll(kStandardError, kNotAPluginMessage);
    std::exit(1);
  }
  std::string complaints;
  int version = NegotiateProtocolVersion(Env("PLUGIN_PROTOCOL_VERSIONS"), &complaints);
  WriteAll(kStandardError, complaints);

  FrameworkLog log(log_fd >= 0 ? log_fd : kStandardError);
  log.Hold();

  std::optional<ListenerSetup> setup = PrepareListener(log);
  if (!setup) return;

  StatusOr<std::unique_ptr<StdioForwarder>> forwarder = StdioForwarder::Create();
  if (!forwarder.ok()) {
    log.Release();
    WriteAll(kStandardError, "Error preparing plugin: " + forwarder.status().message() + "\n");
    std::exit(1);
  }

  StatusOr<std::unique_ptr<PluginServer>> server =
      PluginServer::Start(std::move(*setup), provider.get(), options, &log);
  if (!server.ok()) {
    log.Log(LogLevel::kError, "protocol init", {{"error", server.status().message()}});
    return;
  }
  LogPluginAddress(log, **server);
  WriteAll(kStandardOutput,
           HandshakeLine(version, "tcp", (*server)->address(), (*server)->certificate_der()));
  log.Release();

  // The host sends interrupts to the whole process group when its user
  // presses Ctrl-C; it stops us through Shutdown instead.
  StatusOr<std::unique_ptr<InterruptWatcher>> watcher =
      InterruptWatcher::Start([&log](int64_t count) {
        log.Log(LogLevel::kTrace, "plugin received interrupt signal, ignoring", {{"count", count}});
      });
  if (!watcher.ok()) {
    log.Log(LogLevel::kWarn, "interrupts are not watched", {{"error", watcher.status().message()}});
  }

  Status forwarding = (*forwarder)->Start((*server)->hub(), &log);
  if (!forwarding.ok()) {
    log.Log(LogLevel::kWarn, "stdio is not forwarded", {{"error", forwarding.message()}});
  }

  (*server)->ServeUntilStopRequested();
  (*server)->Stop();
  (*forwarder)->Finish();
  server->reset();
  if (watcher.ok()) watcher->reset();
  provider.reset();
  platform::Close(&log_fd);
}

Status Debug(const std::string& provider_address, const ServeOptions& options) {
  FdLogSink provider_log(kStandardError);
  std::unique_ptr<grpc::Service> provider = options.provider_factory(&provider_log);

  // Shared between the serving task, the interrupt watcher and this thread.
  std::mutex mu;
  std::condition_variable changed;
  bool cancelled = false;
  bool serving_done = false;
  std::optional<std::string> reattach_address;
  PluginServer* live_server = nullptr;

  auto cancel = [&] {
    std::lock_guard<std::mutex> lock(mu);
    cancelled = true;
    if (live_server != nullptr) live_server->RequestStop();
    changed.notify_all();
  };
  StatusOr<std::unique_ptr<InterruptWatcher>> watcher =
      InterruptWatcher::Start([&](int64_t) { cancel(); });
  if (!watcher.ok())
    return Status::Error("Error launching debug server: " + watcher.status().message());

  int log_fd = DuplicateStandardError();
  FrameworkLog log(log_fd >= 0 ? log_fd : kStandardError);

  std::thread serving([&] {
    std::string complaints;
    NegotiateProtocolVersion(Env("PLUGIN_PROTOCOL_VERSIONS"), &complaints);
    WriteAll(kStandardError, complaints);
    std::unique_ptr<PluginServer> server;
    if (std::optional<ListenerSetup> setup = PrepareListener(log)) {
      StatusOr<std::unique_ptr<PluginServer>> started =
          PluginServer::Start(std::move(*setup), provider.get(), options, &log);
      if (started.ok()) {
        server = std::move(started).value();
      } else {
        log.Log(LogLevel::kError, "protocol init", {{"error", started.status().message()}});
      }
    }
    if (server) {
      LogPluginAddress(log, *server);
      {
        std::lock_guard<std::mutex> lock(mu);
        live_server = server.get();
        reattach_address = server->address();
        if (cancelled) server->RequestStop();
        changed.notify_all();
      }
      server->ServeUntilStopRequested();
      {
        std::lock_guard<std::mutex> lock(mu);
        live_server = nullptr;
      }
      server->Stop();
    }
    std::lock_guard<std::mutex> lock(mu);
    serving_done = true;
    changed.notify_all();
  });

  auto finish = [&](Status status) {
    cancel();
    serving.join();
    watcher->reset();
    platform::Close(&log_fd);
    return status;
  };

  std::string address;
  {
    std::unique_lock<std::mutex> lock(mu);
    if (!changed.wait_for(lock, kReattachWait, [&] { return reattach_address.has_value(); })) {
      lock.unlock();
      return finish(
          Status::Error("Error launching debug server: timeout waiting on reattach config"));
    }
    address = *reattach_address;
  }
  if (address.empty()) {
    return finish(Status::Error("Error launching debug server: nil reattach config received"));
  }

  std::string record = "{";
  base::AppendJsonQuoted(provider_address, &record);
  record += ":{\"Protocol\":";
  base::AppendJsonQuoted(kProtocolType, &record);
  record += ",\"Pid\":" + std::to_string(platform::ProcessId()) +
            ",\"Test\":true,\"Addr\":{\"Network\":\"tcp\",\"String\":";
  base::AppendJsonQuoted(address, &record);
  record += "}}}";
  WriteAll(kStandardOutput,
           "Provider server started; to attach Terraform, set TF_REATTACH_PROVIDERS to the "
           "following:\n" +
               record + "\n");

  {
    std::unique_lock<std::mutex> lock(mu);
    changed.wait(lock, [&] { return serving_done; });
  }
  return finish(Status::Ok());
}

}  // namespace framework::plugin
