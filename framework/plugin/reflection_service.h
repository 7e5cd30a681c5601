// The standard gRPC server reflection service (v1alpha), answering from a
// serialized descriptor set: the services the server carries, and the file
// descriptors that define a file, a symbol or an extension, each followed by
// the files it depends on.
//
// gRPC ships a reflection service too, but it answers from protobuf's
// generated descriptor pool, which the lite runtime our generated code uses
// does not have (see proto/CMakeLists.txt). This one indexes the set on its
// first request, which hosts rarely send.
//
// Thread-safety: gRPC calls the handler from its own threads; concurrent
// streams are fine.
#ifndef FRAMEWORK_PLUGIN_REFLECTION_SERVICE_H_
#define FRAMEWORK_PLUGIN_REFLECTION_SERVICE_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/plugin/descriptor_index.h"
#include "proto/reflection.grpc.pb.h"

namespace framework::plugin {

class ReflectionService final : public grpc::reflection::v1alpha::ServerReflection::Service {
 public:
  // `service_names`: the full names of the services the server carries,
  // this one included, in the order to list them. `file_descriptors`: a
  // serialized google.protobuf.FileDescriptorSet holding the files that
  // define them and every file those import; it must outlive the service.
  ReflectionService(std::vector<std::string> service_names, std::string_view file_descriptors)
      : service_names_(std::move(service_names)), file_descriptors_(file_descriptors) {}

  grpc::Status ServerReflectionInfo(
      grpc::ServerContext* context,
      grpc::ServerReaderWriter<grpc::reflection::v1alpha::ServerReflectionResponse,
                               grpc::reflection::v1alpha::ServerReflectionRequest>* stream)
      override;

 private:
  // The index, built on first use; nullptr when the set does not parse.
  const DescriptorIndex* Index();

  const std::vector<std::string> service_names_;
  const std::string_view file_descriptors_;
  std::once_flag index_once_;
  std::unique_ptr<const DescriptorIndex> index_;
};

}  // namespace framework::plugin

#endif  // FRAMEWORK_PLUGIN_REFLECTION_SERVICE_H_
