// A plugin serving a provider with one resource type, "bulk_thing", whose
// configuration may hold any number of small items: for tests of how the
// provider service copes with large calls in a real plugin process.
#include <memory>

#include "framework/plugin/entry.h"
#include "framework/sdk/provider.h"
#include "framework/tf5server/provider_service.h"

namespace {

framework::Provider BulkProvider() {
  using framework::Schema;
  framework::Block item;
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}) {
    item.Add(name, Schema::String().Optional());
  }
  framework::Resource thing;
  thing.schema = framework::Block{{"items", Schema::ListOfBlocks(item).Optional()}};
  framework::Provider provider;
  provider.resources.emplace("bulk_thing", std::move(thing));
  return provider;
}

}  // namespace

int main(int argc, char** argv) {
  framework::plugin::ServeOptions options;
  options.provider_service_name = framework::ProviderServiceName();
  options.reflection_descriptors = framework::ProviderServiceDescriptors();
  options.provider_factory = [](framework::LogSink* log) -> std::unique_ptr<grpc::Service> {
    return framework::NewProviderService(
        std::make_shared<const framework::Provider>(BulkProvider()), log);
  };
  return framework::plugin::RunPluginMain(argc, argv, "example.com/test/bulk", options);
}
