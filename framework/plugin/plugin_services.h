// The host-facing services that every plugin carries beside its provider
// service: the connection broker, the controller and the stdio stream.
//
// Thread-safety: gRPC calls the handlers from its own threads; each service
// is safe for concurrent calls.
#ifndef FRAMEWORK_PLUGIN_PLUGIN_SERVICES_H_
#define FRAMEWORK_PLUGIN_PLUGIN_SERVICES_H_

#include <functional>

#include "framework/plugin/stdio_forwarding.h"
#include "proto/plugin.grpc.pb.h"

namespace framework::plugin {

// Accepts the broker stream and holds it open until the host closes it; no
// sub-service is ever offered on it.
class BrokerService final : public ::plugin::GRPCBroker::Service {
 public:
  grpc::Status StartStream(
      grpc::ServerContext* context,
      grpc::ServerReaderWriter<::plugin::ConnInfo, ::plugin::ConnInfo>* stream) override;
};

// Shutdown asks the server to stop. It must not stop the server itself: a
// gRPC server cannot be shut down from inside one of its own handlers.
class ControllerService final : public ::plugin::GRPCController::Service {
 public:
  explicit ControllerService(std::function<void()> request_stop)
      : request_stop_(std::move(request_stop)) {}
  grpc::Status Shutdown(grpc::ServerContext* context, const ::plugin::Empty* request,
                        ::plugin::Empty* response) override;

 private:
  const std::function<void()> request_stop_;
};

// Streams what the copy loops put in `hub` until the hub closes or the host
// goes away.
class StdioService final : public ::plugin::GRPCStdio::Service {
 public:
  explicit StdioService(StdioHub* hub) : hub_(hub) {}
  grpc::Status StreamStdio(grpc::ServerContext* context, const google::protobuf::Empty* request,
                           grpc::ServerWriter<::plugin::StdioData>* writer) override;

 private:
  StdioHub* const hub_;
};

}  // namespace framework::plugin

#endif  // FRAMEWORK_PLUGIN_PLUGIN_SERVICES_H_
