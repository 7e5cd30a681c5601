// The standard gRPC server reflection service (v1alpha), answering from the
// protobuf descriptors compiled into the program: the services the server
// carries, and the file descriptors that define a file, a symbol or an
// extension, each followed by the files it depends on.
//
// gRPC ships a reflection service too, but it builds protobuf's generated
// descriptor pool when the server is built: about a million instructions at
// every plugin start, for a service that hosts never call. This one builds
// the pool on its first request.
//
// Thread-safety: gRPC calls the handler from its own threads; concurrent
// streams are fine.
#ifndef FRAMEWORK_PLUGIN_REFLECTION_SERVICE_H_
#define FRAMEWORK_PLUGIN_REFLECTION_SERVICE_H_

#include <string>
#include <vector>

#include "proto/reflection.grpc.pb.h"

namespace framework::plugin {

class ReflectionService final : public grpc::reflection::v1alpha::ServerReflection::Service {
 public:
  // `service_names`: the full names of the services the server carries,
  // this one included, in the order to list them.
  explicit ReflectionService(std::vector<std::string> service_names)
      : service_names_(std::move(service_names)) {}

  grpc::Status ServerReflectionInfo(
      grpc::ServerContext* context,
      grpc::ServerReaderWriter<grpc::reflection::v1alpha::ServerReflectionResponse,
                               grpc::reflection::v1alpha::ServerReflectionRequest>* stream)
      override;

 private:
  const std::vector<std::string> service_names_;
};

}  // namespace framework::plugin

#endif  // FRAMEWORK_PLUGIN_REFLECTION_SERVICE_H_
