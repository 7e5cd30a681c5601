/*
 * Configures a provider once, in the constructor, then runs single operations against it. A test
 * builds data with NewResource or NewDataSource and passes it, with the same type name, to an
 * operation, which looks the type up in provider_ and hands its function to Run. Run gives each
 * function configured_, the result of the configure step, which stays empty when that step failed,
 * so tests check configure_diagnostics() first. An unknown type name throws, while an operation
 * the type lacks comes back as an error diagnostic.
 */
#include "pkg/tf/testing/in_process_provider.h"

#include <string>
#include <utility>

#include "framework/sdk/block_view.h"
#include "framework/sdk/context.h"
#include "framework/sdk/plan.h"
#include "framework/sdk/testing/resource_data.h"

namespace tf::testing {
namespace {

using framework::Value;

// Empty text becomes a null Value, which is how a caller says that there is no configuration (a
// read) or no prior state (a create). "{}" is parsed like any other text.
Value FromJsonOrNull(const framework::Block& schema, std::string_view json) {
  if (json.empty()) return Value();
  return framework::testing::ObjectFromJson(schema, json);
}

}  // namespace

InProcessProvider::InProcessProvider(const ProviderSettings& settings)
    : provider_(Provider(FixedEnvironment(settings.environment))) {
  // An unset optional goes in as a null Value, so that it counts as left out of the block; an
  // empty token or account still goes in as a string.
  Value block = Value::Object({
      {"token", Value::String(settings.token)},
      {"api_url", settings.api_url ? Value::String(*settings.api_url) : Value()},
      {"account_identifier", Value::String(settings.account)},
      {"max_retries", settings.max_retries ? Value::Int(*settings.max_retries) : Value()},
  });
  framework::ResourceData data(provider_.schema, framework::ApplyDefaults(block, provider_.schema),
                               Value());
  auto [configured, diags] = provider_.configure(
      framework::Context(), data,
      framework::ConfigureRequest{.terraform_version = settings.terraform_version});
  configure_diagnostics_ = std::move(diags);
  // configured_ stays empty here, whatever configure returned beside its error.
  if (configure_diagnostics_.HasError()) return;
  // The pointer form of any_cast gives null instead of throwing when the value has another type.
  // The transport is swapped before the move, so operations see only the settings' one.
  if (ProviderConfig* c = std::any_cast<ProviderConfig>(&configured);
      c != nullptr && settings.transport) {
    c->transport = settings.transport;
  }
  configured_ = std::move(configured);
}

const framework::Resource& InProcessProvider::ResourceOf(std::string_view type) const {
  auto it = provider_.resources.find(type);
  if (it == provider_.resources.end()) {
    throw framework::SchemaMismatch("no resource type " + std::string(type));
  }
  return it->second;
}

const framework::DataSource& InProcessProvider::DataSourceOf(std::string_view type) const {
  auto it = provider_.data_sources.find(type);
  if (it == provider_.data_sources.end()) {
    throw framework::SchemaMismatch("no data source " + std::string(type));
  }
  return it->second;
}

framework::ResourceData InProcessProvider::NewResource(std::string_view type,
                                                       std::string_view config_json,
                                                       std::string_view prior_json,
                                                       framework::LogSink* log) const {
  // The texts may hold the framework's `id`, as the state Terraform keeps
  // does.
  const framework::Block schema = framework::WithIdAttribute(ResourceOf(type).schema);
  return framework::testing::NewResourceData(schema, FromJsonOrNull(schema, config_json),
                                             FromJsonOrNull(schema, prior_json), log);
}

framework::ResourceData InProcessProvider::NewDataSource(std::string_view type,
                                                         std::string_view config_json,
                                                         framework::LogSink* log) const {
  const framework::Block& schema = DataSourceOf(type).schema;
  return framework::testing::NewDataSourceData(schema, FromJsonOrNull(schema, config_json), log);
}

framework::Diagnostics InProcessProvider::Run(const framework::CrudFunc& fn,
                                              framework::ResourceData& d) const {
  // A type may leave an operation unset; the test gets a diagnostic instead of a call through an
  // empty function.
  if (!fn) return framework::Diagnostics::Error("the type has no such operation");
  // Each call gets its own time limit, so a slow create takes nothing from the read after it.
  return fn(framework::Context::WithTimeout(framework::kOperationTimeout), d, configured_);
}

// The operation works on the caller's `d`, so a new ID is read from it after the call.
framework::Diagnostics InProcessProvider::Create(std::string_view type,
                                                 framework::ResourceData& d) const {
  return Run(ResourceOf(type).create, d);
}

framework::Diagnostics InProcessProvider::Read(std::string_view type,
                                               framework::ResourceData& d) const {
  return Run(ResourceOf(type).read, d);
}

framework::Diagnostics InProcessProvider::Update(std::string_view type,
                                                 framework::ResourceData& d) const {
  return Run(ResourceOf(type).update, d);
}

framework::Diagnostics InProcessProvider::Delete(std::string_view type,
                                                 framework::ResourceData& d) const {
  return Run(ResourceOf(type).del, d);
}

framework::Diagnostics InProcessProvider::ReadDataSource(std::string_view type,
                                                         framework::ResourceData& d) const {
  return Run(DataSourceOf(type).read, d);
}

}  // namespace tf::testing
