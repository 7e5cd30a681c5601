// The provider executable: Terraform launches it and drives it over plugin
// protocol 5; with -debug a developer starts it and attaches Terraform.
#include <memory>

#include "framework/plugin/entry.h"
#include "framework/tf5server/provider_service.h"
#include "pkg/tf/provider.h"

#ifndef PROVIDER_ADDRESS
#error "PROVIDER_ADDRESS must name the provider as host/namespace/type"
#endif
#ifndef PROVIDER_VERSION
#error "PROVIDER_VERSION must hold the provider's version (CMake's project version)"
#endif

int main(int argc, char** argv) {
  framework::plugin::ServeOptions options;
  options.version = PROVIDER_VERSION;
  options.provider_service_name = framework::ProviderServiceName();
  options.reflection_descriptors = framework::ProviderServiceDescriptors();
  options.provider_factory = [](framework::LogSink* log) -> std::unique_ptr<grpc::Service> {
    // Goes with the service, which goes before the log at the end of the
    // process: then it writes what became of the process's connections.
    std::shared_ptr<void> at_end(nullptr, [log](void*) {
      if (log != nullptr) tf::LogConnectionsAtEnd(*log);
    });
    return framework::NewLazyProviderService(
        [at_end] { return std::make_shared<const framework::Provider>(tf::Provider()); }, log);
  };
  return framework::plugin::RunPluginMain(argc, argv, PROVIDER_ADDRESS, options);
}
