// The marlock-rvo provider: its provider block and the registry of its
// resource types and data sources.
#ifndef PKG_TF_PROVIDER_H_
#define PKG_TF_PROVIDER_H_

#include <any>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/status.h"
#include "framework/sdk/context.h"
#include "framework/sdk/diagnostics.h"
#include "framework/sdk/provider.h"
#include "framework/sdk/resource_data.h"
#include "pkg/tf/environment.h"
#include "pkg/tf/provider_config.h"

namespace tf {

// Environment variables that stand in for provider block attributes the
// block leaves out.
inline constexpr char kTokenVariable[] = "MARLOCK_RVO_TOKEN";
inline constexpr char kApiUrlVariable[] = "MARLOCK_RVO_API_URL";
inline constexpr char kAccountVariable[] = "MARLOCK_RVO_ACCOUNT_IDENTIFIER";

// The environment variable whose text every request's User-Agent ends
// with, after a space, when it is set and not empty.
inline constexpr char kAppendUserAgentVariable[] = "TF_APPEND_USER_AGENT";

// The provider's version, as the build names it (the project's version).
std::string_view ProviderVersion();

// The "User-Agent" of every request: "Terraform/TF_VERSION
// terraform-provider-marlock-rvo/VERSION", then a space and
// kAppendUserAgentVariable's text when `environment` gives it. A text
// holding a control character is kInvalidArgument, naming the variable.
base::StatusOr<std::string> UserAgent(std::string_view terraform_version,
                                      const EnvironmentLookup& environment);

// A new provider definition, with fresh schema objects on every call. Its
// configure reads `environment` (kept by copy) for the attributes the
// provider block leaves out.
framework::Provider Provider(EnvironmentLookup environment = ProcessEnvironment());

// Turns the provider block (defaults applied) into a ProviderConfig. Each of
// token, api_url and account_identifier comes from the block or, when the
// block leaves it out, from its variable in `environment`; api_url then
// falls back to the service's public URL. A token or account identifier
// that neither gives fails, naming both places, before any request. The
// requests' User-Agent names the Terraform of `request` (see UserAgent).
std::pair<std::any, framework::Diagnostics> ConfigureProvider(
    const framework::Context& ctx, framework::ResourceData& d,
    const framework::ConfigureRequest& request, const EnvironmentLookup& environment);

// The environment variable that sets max_retries when the block leaves it
// out.
inline constexpr char kMaxRetriesVariable[] = "MARLOCK_RVO_MAX_RETRIES";
// The most retries the setting accepts.
inline constexpr int kMaxRetriesLimit = 10;

// The retries the provider block asks for: its max_retries, else
// `environment`'s kMaxRetriesVariable when that is set and not empty, else
// client::kDefaultMaxRetries. A value outside 0..kMaxRetriesLimit, or a
// variable that is no whole number, is kInvalidArgument.
base::StatusOr<int> MaxRetriesSetting(const framework::ResourceData& d,
                                      const EnvironmentLookup& environment);

// Writes to `log`, at debug level, what became of the connections of the
// process-wide transport (client::HttpTransport::Connections), if anything
// made it: one line, for the end of the process, that shows from a whole
// Terraform run whether the process opened more connections than it had to,
// and why.
void LogConnectionsAtEnd(framework::LogSink& log);

}  // namespace tf

#endif  // PKG_TF_PROVIDER_H_
