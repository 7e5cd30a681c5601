/*
 * Answers gRPC server reflection requests from an index of the plugin's file descriptors. The
 * stream handler reads one request at a time and writes one response to it, taking service names
 * from a stored list and everything else from the index. That index is built on first use and
 * shared by all streams. Lookup failures travel inside the response as error codes, so the stream
 * stays open for the next request.
 */
#include "framework/plugin/reflection_service.h"

#include <unordered_set>

namespace framework::plugin {
namespace {

using grpc::reflection::v1alpha::ServerReflectionRequest;
using grpc::reflection::v1alpha::ServerReflectionResponse;
using File = DescriptorIndex::File;

// The error is one arm of the response's oneof, so setting it replaces any other answer already
// there.
void SetError(grpc::StatusCode code, const char* message, ServerReflectionResponse* response) {
  response->mutable_error_response()->set_error_code(static_cast<int32_t>(code));
  response->mutable_error_response()->set_error_message(message);
}

// Adds `file` and, depth first, the files it depends on, each once.
void AddFileWithDependencies(const DescriptorIndex& index, const File& file,
                             std::unordered_set<std::string>* added,
                             grpc::reflection::v1alpha::FileDescriptorResponse* response) {
  // Marking the file before descending ends the recursion on shared or circular imports. If a
  // imports b and c, and both import d, the response holds a, b, d, c.
  if (!added->insert(file.name).second) return;
  response->add_file_descriptor_proto()->assign(file.descriptor);
  for (const std::string& name : file.dependencies) {
    // A dependency that the index lacks is left out without an error.
    if (const File* dependency = index.FindFile(name)) {
      AddFileWithDependencies(index, *dependency, added, response);
    }
  }
}

void AnswerWithFile(const DescriptorIndex& index, const File* file, const char* not_found,
                    ServerReflectionResponse* response) {
  if (file == nullptr) return SetError(grpc::StatusCode::NOT_FOUND, not_found, response);
  // The set lives for one answer, so a file sent earlier on the same stream is sent again.
  std::unordered_set<std::string> added;
  AddFileWithDependencies(index, *file, &added, response->mutable_file_descriptor_response());
}

}  // namespace

// Concurrent first callers wait for a single build. A failed build is not retried: index_ stays
// null and every later call returns null.
const DescriptorIndex* ReflectionService::Index() {
  std::call_once(index_once_, [this] {
    StatusOr<DescriptorIndex> built = DescriptorIndex::Build(file_descriptors_);
    if (built.ok()) index_ = std::make_unique<const DescriptorIndex>(std::move(built).value());
  });
  return index_.get();
}

grpc::Status ReflectionService::ServerReflectionInfo(
    grpc::ServerContext* context,
    grpc::ServerReaderWriter<ServerReflectionResponse, ServerReflectionRequest>* stream) {
  ServerReflectionRequest request;
  while (stream->Read(&request)) {
    ServerReflectionResponse response;
    response.set_valid_host(request.host());
    *response.mutable_original_request() = request;
    const DescriptorIndex* index = Index();
    // Listing services needs no index and still works without one. The other cases dereference it,
    // so they must not be reached with null.
    if (index == nullptr &&
        request.message_request_case() != ServerReflectionRequest::kListServices) {
      SetError(grpc::StatusCode::INTERNAL, "The server's descriptors do not parse.", &response);
      if (!stream->Write(response)) break;
      continue;
    }
    switch (request.message_request_case()) {
      case ServerReflectionRequest::kListServices:
        for (const std::string& name : service_names_) {
          response.mutable_list_services_response()->add_service()->set_name(name);
        }
        break;
      case ServerReflectionRequest::kFileByFilename:
        AnswerWithFile(*index, index->FindFile(request.file_by_filename()), "File not found.",
                       &response);
        break;
      case ServerReflectionRequest::kFileContainingSymbol:
        AnswerWithFile(*index, index->FindFileContainingSymbol(request.file_containing_symbol()),
                       "Symbol not found.", &response);
        break;
      case ServerReflectionRequest::kFileContainingExtension: {
        const auto& wanted = request.file_containing_extension();
        // Checking the type first lets the host tell an unknown type from a known type that lacks
        // this extension number.
        if (!index->HasMessageType(wanted.containing_type())) {
          SetError(grpc::StatusCode::NOT_FOUND, "Type not found.", &response);
          break;
        }
        AnswerWithFile(
            *index,
            index->FindFileContainingExtension(wanted.containing_type(), wanted.extension_number()),
            "Extension not found.", &response);
        break;
      }
      case ServerReflectionRequest::kAllExtensionNumbersOfType: {
        const std::string& type = request.all_extension_numbers_of_type();
        if (!index->HasMessageType(type)) {
          SetError(grpc::StatusCode::NOT_FOUND, "Type not found.", &response);
          break;
        }
        // Created before the loop so that a known type without extensions gets an answer with its
        // name and no numbers, not an error.
        auto* numbers = response.mutable_all_extension_numbers_response();
        numbers->set_base_type_name(type);
        for (int number : index->ExtensionNumbers(type)) numbers->add_extension_number(number);
        break;
      }
      // Also reached when the host sent a request with no query set.
      default:
        SetError(grpc::StatusCode::UNIMPLEMENTED, "The request is not supported.", &response);
        break;
    }
    // A false Write means the stream is broken, so reading further requests would be pointless.
    if (!stream->Write(response)) break;
  }
  return grpc::Status::OK;
}

}  // namespace framework::plugin
