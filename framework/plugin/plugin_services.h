// The host-facing services that every plugin carries beside its provider
// service: the connection broker, the controller and the stdio stream.
//
// They register their methods themselves rather than derive from the code
// gRPC generates for plugin.proto: the stdio stream's request is protobuf's
// Empty, a message of protobuf's full runtime, and that generated code would
// link the full runtime in (see proto/CMakeLists.txt). The stream takes our
// own empty message instead; both encode as nothing.
//
// Thread-safety: gRPC calls the handlers from its own threads; each service
// is safe for concurrent calls.
#ifndef FRAMEWORK_PLUGIN_PLUGIN_SERVICES_H_
#define FRAMEWORK_PLUGIN_PLUGIN_SERVICES_H_

#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/impl/service_type.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/sync_stream.h>

#include <functional>

#include "framework/plugin/stdio_forwarding.h"
#include "proto/plugin.pb.h"

namespace framework::plugin {

// Accepts the broker stream and holds it open until the host closes it; no
// sub-service is ever offered on it.
class BrokerService final : public grpc::Service {
 public:
  static constexpr const char* kName = "plugin.GRPCBroker";
  BrokerService();
  grpc::Status StartStream(
      grpc::ServerContext* context,
      grpc::ServerReaderWriter<::plugin::ConnInfo, ::plugin::ConnInfo>* stream);
};

// Shutdown asks the server to stop. It must not stop the server itself: a
// gRPC server cannot be shut down from inside one of its own handlers.
class ControllerService final : public grpc::Service {
 public:
  static constexpr const char* kName = "plugin.GRPCController";
  explicit ControllerService(std::function<void()> request_stop);
  grpc::Status Shutdown(grpc::ServerContext* context, const ::plugin::Empty* request,
                        ::plugin::Empty* response);

 private:
  const std::function<void()> request_stop_;
};

// Streams what the copy loops put in `hub` until the hub closes or the host
// goes away.
class StdioService final : public grpc::Service {
 public:
  static constexpr const char* kName = "plugin.GRPCStdio";
  explicit StdioService(StdioHub* hub);
  grpc::Status StreamStdio(grpc::ServerContext* context, const ::plugin::Empty* request,
                           grpc::ServerWriter<::plugin::StdioData>* writer);

 private:
  StdioHub* const hub_;
};

}  // namespace framework::plugin

#endif  // FRAMEWORK_PLUGIN_PLUGIN_SERVICES_H_
