// The provider executable: Terraform launches it and drives it over plugin
// protocol 5; with -debug a developer starts it and attaches Terraform.
#include <memory>

#include "framework/plugin/entry.h"

#if __has_include("pkg/tf/provider.h")
#include "framework/protocol/provider_service.h"
#include "pkg/tf/provider.h"
#define PROVIDER_DEFINITION_AVAILABLE 1
#else
#include "proto/tfplugin5.grpc.pb.h"
#endif

#ifndef PROVIDER_ADDRESS
#error "PROVIDER_ADDRESS must name the provider as host/namespace/type"
#endif

int main(int argc, char** argv) {
  framework::plugin::ServeOptions options;
  options.provider_factory = []() -> std::unique_ptr<grpc::Service> {
#ifdef PROVIDER_DEFINITION_AVAILABLE
    return framework::NewProviderService(
        std::make_shared<const framework::Provider>(tf::Provider()));
#else
    // Until the provider definition exists every call answers UNIMPLEMENTED.
    return std::make_unique<tfplugin5::Provider::Service>();
#endif
  };
  return framework::plugin::RunPluginMain(argc, argv, PROVIDER_ADDRESS, options);
}
