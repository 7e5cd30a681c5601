// The marlock-rvo provider: its provider block and the registry of its
// resource types and data sources.
#ifndef PKG_TF_PROVIDER_H_
#define PKG_TF_PROVIDER_H_

#include <any>
#include <functional>
#include <utility>

#include "base/status.h"
#include "framework/sdk/context.h"
#include "framework/sdk/diagnostics.h"
#include "framework/sdk/provider.h"
#include "framework/sdk/resource_data.h"
#include "pkg/tf/provider_config.h"

namespace tf {

// A new provider definition, with fresh schema objects on every call.
framework::Provider Provider();

// Turns the provider block (defaults applied) into a ProviderConfig.
std::pair<std::any, framework::Diagnostics> ConfigureProvider(const framework::Context& ctx,
                                                              framework::ResourceData& d);

// The environment variable that sets max_retries when the block leaves it
// out.
inline constexpr char kMaxRetriesVariable[] = "MARLOCK_RVO_MAX_RETRIES";
// The most retries the setting accepts.
inline constexpr int kMaxRetriesLimit = 10;

// The retries the provider block asks for: its max_retries, else
// `environment(kMaxRetriesVariable)` when that is set and not empty, else
// client::kDefaultMaxRetries. A value outside 0..kMaxRetriesLimit, or a
// variable that is no whole number, is kInvalidArgument.
base::StatusOr<int> MaxRetriesSetting(const framework::ResourceData& d,
                                      const std::function<const char*(const char*)>& environment);

}  // namespace tf

#endif  // PKG_TF_PROVIDER_H_
