// The marlock-rvo provider: its provider block and the registry of its
// resource types and data sources.
#ifndef PKG_TF_PROVIDER_H_
#define PKG_TF_PROVIDER_H_

#include <any>
#include <utility>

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

}  // namespace tf

#endif  // PKG_TF_PROVIDER_H_
