// Serves a provider's gRPC service to Terraform in the two modes of a plugin
// process: normal mode, launched by the host with the plugin environment,
// and debug mode, started by a developer and attached to by the host.
//
// Beside the provider service the server carries the health and reflection
// services and the plugin host services (broker, controller, stdio). It
// knows nothing about what the provider service does, nor which protocol it
// speaks: the layer that builds it names it and describes it (ServeOptions).
#ifndef FRAMEWORK_PLUGIN_SERVER_H_
#define FRAMEWORK_PLUGIN_SERVER_H_

#include <grpcpp/impl/codegen/service_type.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/log_sink.h"
#include "framework/status.h"

namespace framework::plugin {

struct ServeOptions {
  // Builds the provider service. Called exactly once, first thing in either
  // mode; the service lives until the mode returns, and so does `log`: the
  // sink for the provider's plain-text log lines, writing to the standard
  // error the process started with.
  std::function<std::unique_ptr<grpc::Service>(LogSink* log)> provider_factory;
  // The full name of the service that `provider_factory` builds, as its
  // .proto file declares it (package.Service): reflection lists it after the
  // plugin's own services. Health does not report it: hosts ask after the
  // plugin ("plugin") and the server as a whole (""), which are SERVING while
  // the server takes calls. Empty: reflection does not list it.
  std::string provider_service_name;
  // What reflection describes the services from: a serialized
  // google.protobuf.FileDescriptorSet with the files that define the
  // provider service and the plugin's own (plugin.proto, health.proto,
  // reflection.proto), and every file those import. Must outlive the serving
  // mode; static data suits. Empty: reflection finds no file or symbol.
  std::string_view reflection_descriptors;
  // What -version prints: the provider's version as its release names it
  // ("0.1.0"), fixed at build time.
  std::string version;
};

// Normal mode. Returns when the server has stopped (Shutdown from the host)
// or when start-up gave up after logging why; the process should then end
// with status 0. Ends the process itself with status 1 when it was not
// launched by the host or when the stdio pipes cannot be made.
//
// Not thread-safe: run at most one mode per process, from the main thread.
void Serve(const ServeOptions& options);

// Debug mode: serves until an interrupt signal or Shutdown, after printing
// the reattach record for `provider_address` on standard output. Fails when
// the server has not come up within two seconds.
Status Debug(const std::string& provider_address, const ServeOptions& options);

}  // namespace framework::plugin

#endif  // FRAMEWORK_PLUGIN_SERVER_H_
