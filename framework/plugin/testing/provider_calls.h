// The calls that tests, tools and benchmarks make to a provider the way
// Terraform makes them: configuring it, then reading a data source.
//
// Thread-safety: pure functions over the stub (which gRPC makes safe).
#ifndef FRAMEWORK_PLUGIN_TESTING_PROVIDER_CALLS_H_
#define FRAMEWORK_PLUGIN_TESTING_PROVIDER_CALLS_H_

#include <string>

#include "framework/status.h"
#include "framework/values/type.h"
#include "framework/values/value.h"
#include "proto/tfplugin5.grpc.pb.h"

namespace framework::plugin::testing {

using RepeatedDiagnostics = google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>;

// "[summary][summary]..." of every diagnostic, "" when there is none.
std::string DiagnosticSummaries(const RepeatedDiagnostics& diagnostics);

struct ConfigureResult {
  // The summaries of PrepareProviderConfig's diagnostics when it reported
  // any (Configure is then not called), else of Configure's.
  std::string diagnostics;
  Value prepared;  // the prepared configuration; null when preparing failed
};

// PrepareProviderConfig with `block` (an object of `provider_type`), then
// Configure with the prepared configuration. An error is a failed call or a
// value that does not encode or decode.
StatusOr<ConfigureResult> ConfigureProvider(tfplugin5::Provider::Stub& provider, const Value& block,
                                            const Type& provider_type);

// ReadDataSource of `type_name` with `config` (an object of `type`).
StatusOr<tfplugin5::ReadDataSource::Response> ReadDataSource(tfplugin5::Provider::Stub& provider,
                                                             const std::string& type_name,
                                                             const Value& config, const Type& type);

}  // namespace framework::plugin::testing

#endif  // FRAMEWORK_PLUGIN_TESTING_PROVIDER_CALLS_H_
