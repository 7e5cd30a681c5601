// The tfplugin5.Provider gRPC service for a provider definition: schemas,
// validation, planning, and running the provider's operations.
//
// Thread-safety: the service handles concurrent calls. Configure stores the
// configured value for all later calls; Stop cancels the contexts of every
// call in flight.
#ifndef FRAMEWORK_TF5SERVER_PROVIDER_SERVICE_H_
#define FRAMEWORK_TF5SERVER_PROVIDER_SERVICE_H_

#include <functional>
#include <memory>
#include <string_view>

#include "framework/log_sink.h"
#include "framework/sdk/provider.h"
#include "proto/tfplugin5.grpc.pb.h"

namespace framework {

// The service keeps `provider` alive for its own lifetime. The operations'
// log lines go to `log` (not owned; must outlive the service; null drops
// them). The methods never touch their grpc::ServerContext, so callers may
// pass nullptr.
std::unique_ptr<tfplugin5::Provider::Service> NewProviderService(
    std::shared_ptr<const Provider> provider, LogSink* log = nullptr);

// As above, with the definition made by `make_provider` on the first call
// rather than now: a plugin registers its service before it prints the
// handshake line, and the definition's schemas, with the types derived from
// them, are the largest thing a start would otherwise build. `make_provider`
// runs once, on a gRPC thread.
std::unique_ptr<tfplugin5::Provider::Service> NewLazyProviderService(
    std::function<std::shared_ptr<const Provider>()> make_provider, LogSink* log = nullptr);

// How a plugin server names and describes the service above over
// reflection: its full name ("tfplugin5.Provider"), and the serialized
// google.protobuf.FileDescriptorSet of the protocol's files together with
// those of the plugin's own services (proto/descriptor_set.h). Static data,
// valid for the life of the program.
std::string_view ProviderServiceName();
std::string_view ProviderServiceDescriptors();

}  // namespace framework

#endif  // FRAMEWORK_TF5SERVER_PROVIDER_SERVICE_H_
