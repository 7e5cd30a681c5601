/*
 * Registers three gRPC services by hand and implements their handlers. Each constructor binds one
 * method path to a lambda that forwards to a member function of `this`, so a service object must
 * outlive the server that calls it. The broker handler drains its stream, the controller handler
 * runs a callback, and the stdio handler moves chunks from the hub to the host.
 */
#include "framework/plugin/plugin_services.h"

#include <grpcpp/impl/rpc_service_method.h>
#include <grpcpp/support/method_handler.h>

namespace framework::plugin {

using grpc::internal::RpcMethod;
using grpc::internal::RpcServiceMethod;

BrokerService::BrokerService() {
  // The base class owns the method and the method owns its handler, so neither `new` needs a
  // matching delete.
  AddMethod(new RpcServiceMethod(
      "/plugin.GRPCBroker/StartStream", RpcMethod::BIDI_STREAMING,
      new grpc::internal::BidiStreamingHandler<BrokerService, ::plugin::ConnInfo,
                                               ::plugin::ConnInfo>(
          [](BrokerService* service, grpc::ServerContext* context,
             grpc::ServerReaderWriter<::plugin::ConnInfo, ::plugin::ConnInfo>* stream) {
            return service->StartStream(context, stream);
          },
          this)));
}

ControllerService::ControllerService(std::function<void()> request_stop)
    : request_stop_(std::move(request_stop)) {
  AddMethod(new RpcServiceMethod(
      "/plugin.GRPCController/Shutdown", RpcMethod::NORMAL_RPC,
      new grpc::internal::RpcMethodHandler<ControllerService, ::plugin::Empty, ::plugin::Empty,
                                           google::protobuf::MessageLite,
                                           google::protobuf::MessageLite>(
          [](ControllerService* service, grpc::ServerContext* context,
             const ::plugin::Empty* request,
             ::plugin::Empty* response) { return service->Shutdown(context, request, response); },
          this)));
}

// Only the raw pointer is kept, so the hub must outlive every running StreamStdio call.
StdioService::StdioService(StdioHub* hub) : hub_(hub) {
  AddMethod(new RpcServiceMethod(
      "/plugin.GRPCStdio/StreamStdio", RpcMethod::SERVER_STREAMING,
      new grpc::internal::ServerStreamingHandler<StdioService, ::plugin::Empty,
                                                 ::plugin::StdioData>(
          [](StdioService* service, grpc::ServerContext* context, const ::plugin::Empty* request,
             grpc::ServerWriter<::plugin::StdioData>* writer) {
            return service->StreamStdio(context, request, writer);
          },
          this)));
}

grpc::Status BrokerService::StartStream(
    grpc::ServerContext* context,
    grpc::ServerReaderWriter<::plugin::ConnInfo, ::plugin::ConnInfo>* stream) {
  ::plugin::ConnInfo info;
  // Read blocks until a message arrives and returns false once the host has finished sending or
  // the call ends. What arrives is discarded.
  while (stream->Read(&info)) {
  }
  return grpc::Status::OK;
}

grpc::Status ControllerService::Shutdown(grpc::ServerContext* context,
                                         const ::plugin::Empty* request,
                                         ::plugin::Empty* response) {
  // Runs on the handler's own thread before the reply goes out, so a callback that waited for
  // running calls to finish would wait for this one.
  request_stop_();
  return grpc::Status::OK;
}

grpc::Status StdioService::StreamStdio(grpc::ServerContext* context, const ::plugin::Empty* request,
                                       grpc::ServerWriter<::plugin::StdioData>* writer) {
  // The short wait lets the loop notice a host that went away.
  constexpr std::chrono::milliseconds kPoll(200);
  ::plugin::StdioData chunk;
  while (!context->IsCancelled()) {
    // closed() is consulted only when Pop returns nothing, so chunks that Pop still hands out
    // after closing are written first.
    if (hub_->Pop(&chunk, kPoll)) {
      if (!writer->Write(chunk)) break;
    } else if (hub_->closed()) {
      break;
    }
  }
  return grpc::Status::OK;
}

}  // namespace framework::plugin
