// Provider settings that may come from the environment of the provider
// process instead of the provider block, so that teams can keep API keys
// out of .tf files and hand them in through CI.
//
// The environment is read through an EnvironmentLookup that the provider is
// built with, so tests give their own variables instead of changing the
// process's.
//
// Thread-safety: ProcessEnvironment() only reads the environment (getenv);
// a FixedEnvironment is immutable. Both may be called from any thread.
#ifndef PKG_TF_ENVIRONMENT_H_
#define PKG_TF_ENVIRONMENT_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "framework/sdk/resource_data.h"

namespace tf {

// The value of an environment variable; nullopt when it is unset or empty
// (an empty variable is how shells and CI systems leave one out).
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The provider process's own environment.
EnvironmentLookup ProcessEnvironment();

// Exactly `variables`, for tests.
EnvironmentLookup FixedEnvironment(std::map<std::string, std::string, std::less<>> variables);

// A string attribute of the provider block, or the environment `variable`
// when the block leaves the attribute out. A value in the block wins, the
// empty string included; nullopt when neither gives one.
std::optional<std::string> BlockOrEnvironment(const framework::ResourceData& block,
                                              std::string_view attribute, std::string_view variable,
                                              const EnvironmentLookup& environment);

}  // namespace tf

#endif  // PKG_TF_ENVIRONMENT_H_
