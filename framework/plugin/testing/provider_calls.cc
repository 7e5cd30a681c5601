/*
 * Plays the client's side of two provider exchanges. Each turns framework values into protocol
 * messages, makes the call and separates two kinds of failure: a failed call or conversion becomes
 * an error status, while diagnostics from the provider travel inside a successful result. Callers
 * therefore have to look at both.
 */
#include "framework/plugin/testing/provider_calls.h"

#include <grpcpp/client_context.h>

#include <utility>

#include "framework/plugin/testing/dynamic_value.h"

namespace framework::plugin::testing {

std::string DiagnosticSummaries(const RepeatedDiagnostics& diagnostics) {
  std::string out;
  for (const auto& d : diagnostics) out += "[" + d.summary() + "]";
  return out;
}

StatusOr<ConfigureResult> ConfigureProvider(tfplugin5::Provider::Stub& provider, const Value& block,
                                            const Type& provider_type) {
  StatusOr<tfplugin5::DynamicValue> encoded = ToDynamicValue(block, provider_type);
  if (!encoded.ok()) return encoded.status();
  ConfigureResult result;
  {
    grpc::ClientContext context;
    tfplugin5::PrepareProviderConfig::Request request;
    tfplugin5::PrepareProviderConfig::Response response;
    *request.mutable_config() = std::move(encoded).value();
    grpc::Status rpc = provider.PrepareProviderConfig(&context, request, &response);
    if (!rpc.ok()) return Status::Error("PrepareProviderConfig: " + rpc.error_message());
    // Severity is not looked at, so a mere warning also ends the exchange here, with prepared left
    // at its default.
    if (!response.diagnostics().empty()) {
      result.diagnostics = DiagnosticSummaries(response.diagnostics());
      return result;
    }
    StatusOr<Value> prepared = FromDynamicValue(response.prepared_config(), provider_type);
    if (!prepared.ok()) return prepared.status();
    result.prepared = std::move(prepared).value();
  }
  // A ClientContext serves a single call, so Configure gets its own; the first one ended with the
  // block above.
  grpc::ClientContext context;
  tfplugin5::Configure::Request request;
  tfplugin5::Configure::Response response;
  request.set_terraform_version("1.11.4");
  // Encodes what the provider returned, not the caller's block, so changes made while preparing
  // reach Configure.
  StatusOr<tfplugin5::DynamicValue> prepared = ToDynamicValue(result.prepared, provider_type);
  if (!prepared.ok()) return prepared.status();
  *request.mutable_config() = std::move(prepared).value();
  grpc::Status rpc = provider.Configure(&context, request, &response);
  if (!rpc.ok()) return Status::Error("Configure: " + rpc.error_message());
  // Set together with prepared, so a prepared value does not by itself mean that Configure
  // accepted it.
  result.diagnostics = DiagnosticSummaries(response.diagnostics());
  return result;
}

StatusOr<tfplugin5::ReadDataSource::Response> ReadDataSource(tfplugin5::Provider::Stub& provider,
                                                             const std::string& type_name,
                                                             const Value& config,
                                                             const Type& type) {
  StatusOr<tfplugin5::DynamicValue> encoded = ToDynamicValue(config, type);
  if (!encoded.ok()) return encoded.status();
  grpc::ClientContext context;
  tfplugin5::ReadDataSource::Request request;
  tfplugin5::ReadDataSource::Response response;
  request.set_type_name(type_name);
  *request.mutable_config() = std::move(encoded).value();
  grpc::Status rpc = provider.ReadDataSource(&context, request, &response);
  if (!rpc.ok()) return Status::Error("ReadDataSource: " + rpc.error_message());
  // Returned as received: the state is still encoded, and diagnostics are left for the caller to
  // check.
  return response;
}

}  // namespace framework::plugin::testing
