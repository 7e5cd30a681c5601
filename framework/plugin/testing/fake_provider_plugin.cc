// A plugin executable for tests of the plugin process: it serves a small fake
// provider service, so that those tests depend on nothing but the plugin
// server.
//
// The fake provider:
// - GetSchema answers a provider schema with one attribute named "fake";
// - Configure writes the request's terraform_version text to standard
//   output, or, when it starts with "stderr:", the rest to standard error;
// - building it writes "fake provider built" to standard error, so that
//   tests can count the factory calls.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "framework/plugin/entry.h"
#include "proto/descriptor_set.h"
#include "proto/tfplugin5.grpc.pb.h"

namespace {

class FakeProvider final : public tfplugin5::Provider::Service {
 public:
  grpc::Status GetSchema(grpc::ServerContext*, const tfplugin5::GetProviderSchema::Request*,
                         tfplugin5::GetProviderSchema::Response* response) override {
    tfplugin5::Schema::Attribute* attribute =
        response->mutable_provider()->mutable_block()->add_attributes();
    attribute->set_name("fake");
    attribute->set_type("\"string\"");
    attribute->set_optional(true);
    return grpc::Status::OK;
  }

  grpc::Status Configure(grpc::ServerContext*, const tfplugin5::Configure::Request* request,
                         tfplugin5::Configure::Response*) override {
    const std::string& text = request->terraform_version();
    constexpr std::string_view kStderr = "stderr:";
    if (text.compare(0, kStderr.size(), kStderr) == 0) {
      std::fwrite(text.data() + kStderr.size(), 1, text.size() - kStderr.size(), stderr);
      std::fflush(stderr);
    } else {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    }
    return grpc::Status::OK;
  }
};

}  // namespace

int main(int argc, char** argv) {
  framework::plugin::ServeOptions options;
  // The plugin layer serves what it is handed; a protocol 5 provider hands
  // in this.
  options.provider_service_name = tfplugin5::Provider::service_full_name();
  options.reflection_descriptors = proto::DescriptorSet();
  options.provider_factory = [](framework::LogSink*) {
    std::fputs("fake provider built\n", stderr);
    std::fflush(stderr);
    return std::unique_ptr<grpc::Service>(new FakeProvider());
  };
  return framework::plugin::RunPluginMain(argc, argv, "example.com/test/fake", options);
}
