#include "framework/plugin/plugin_services.h"

namespace framework::plugin {

grpc::Status BrokerService::StartStream(
    grpc::ServerContext* context,
    grpc::ServerReaderWriter<::plugin::ConnInfo, ::plugin::ConnInfo>* stream) {
  ::plugin::ConnInfo info;
  while (stream->Read(&info)) {
  }
  return grpc::Status::OK;
}

grpc::Status ControllerService::Shutdown(grpc::ServerContext* context,
                                         const ::plugin::Empty* request,
                                         ::plugin::Empty* response) {
  request_stop_();
  return grpc::Status::OK;
}

grpc::Status StdioService::StreamStdio(grpc::ServerContext* context,
                                       const google::protobuf::Empty* request,
                                       grpc::ServerWriter<::plugin::StdioData>* writer) {
  // The short wait lets the loop notice a host that went away.
  constexpr std::chrono::milliseconds kPoll(200);
  ::plugin::StdioData chunk;
  while (!context->IsCancelled()) {
    if (hub_->Pop(&chunk, kPoll)) {
      if (!writer->Write(chunk)) break;
    } else if (hub_->closed()) {
      break;
    }
  }
  return grpc::Status::OK;
}

}  // namespace framework::plugin
