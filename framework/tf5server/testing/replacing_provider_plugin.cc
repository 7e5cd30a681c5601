// A plugin serving a provider with one resource type, "replacing_site",
// some of whose attributes cannot change in place: `zone`, and the `region`
// of each `placement` block. Built for tests only, to show in the real
// Terraform that a change of those plans a replacement and applies as a
// delete and a create, while the other attributes update in place.
//
// The site lives nowhere: each operation appends one line to the file that
// REPLACING_JOURNAL names, which the test reads back:
//   create site-N zone=Z     (N counts the creates so far)
//   update site-N name A -> B (A read from the prior state)
//   delete site-N
#include <any>
#include <fstream>
#include <memory>
#include <string>

#include "framework/plugin/entry.h"
#include "framework/sdk/provider.h"
#include "framework/tf5server/provider_service.h"

namespace {

using framework::Context;
using framework::Diagnostics;
using framework::ResourceData;
using framework::Schema;

// Appends one line to the journal; the error, if any, becomes the
// operation's diagnostic so that a test sees it.
Diagnostics Journal(const std::string& line) {
  const char* path = std::getenv("REPLACING_JOURNAL");
  if (path == nullptr || *path == '\0') return Diagnostics::Error("REPLACING_JOURNAL is not set");
  std::ofstream out(path, std::ios::app);
  out << line << '\n';
  out.flush();
  if (!out) return Diagnostics::Error(std::string("cannot write to ") + path);
  return Diagnostics();
}

int CreatesSoFar() {
  const char* path = std::getenv("REPLACING_JOURNAL");
  std::ifstream in(path == nullptr ? "" : path);
  int creates = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("create ", 0) == 0) ++creates;
  }
  return creates;
}

framework::Provider ReplacingProvider() {
  framework::Resource site;
  site.schema = framework::Block{
      {"zone", Schema::String().Required().RequiresReplace()},
      {"name", Schema::String().Optional()},
      {"placement",
       Schema::ListOfBlocks(framework::Block{
                                {"region", Schema::String().Required().RequiresReplace()},
                                {"note", Schema::String().Optional()},
                            })
           .Optional()},
  };
  site.create = [](const Context&, ResourceData& d, const std::any&) {
    const std::string id = "site-" + std::to_string(CreatesSoFar() + 1);
    Diagnostics diags = Journal("create " + id + " zone=" + d.String("zone"));
    if (!diags.HasError()) d.SetId(id);
    return diags;
  };
  site.read = [](const Context&, ResourceData&, const std::any&) { return Diagnostics(); };
  site.update = [](const Context&, ResourceData& d, const std::any&) {
    return Journal("update " + d.Id() + " name " + d.Prior()->String("name") + " -> " +
                   d.String("name"));
  };
  site.del = [](const Context&, ResourceData& d, const std::any&) {
    return Journal("delete " + d.Id());
  };
  framework::Provider provider;
  provider.resources.emplace("replacing_site", std::move(site));
  return provider;
}

}  // namespace

int main(int argc, char** argv) {
  framework::plugin::ServeOptions options;
  options.provider_service_name = framework::ProviderServiceName();
  options.reflection_descriptors = framework::ProviderServiceDescriptors();
  options.provider_factory = [](framework::LogSink* log) -> std::unique_ptr<grpc::Service> {
    return framework::NewProviderService(
        std::make_shared<const framework::Provider>(ReplacingProvider()), log);
  };
  return framework::plugin::RunPluginMain(argc, argv, "example.com/test/replacing", options);
}
