#include "pkg/tf/provider.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pkg/client/client.h"
#include "pkg/tf/compute_group/compute_group_resource.h"
#include "pkg/tf/gateway/rule_listing.h"
#include "pkg/tf/slumberwatch_rule/rule_resource.h"

namespace tf {

using framework::Block;
using framework::Diagnostics;
using framework::Schema;
using framework::Value;

framework::Provider Provider() {
  framework::Provider provider;
  provider.schema = Block{
      {"token", Schema::String().Required()},
      {"api_url", Schema::String().Optional().Default(Value::String(client::kDefaultBaseURL))},
      {"account_identifier", Schema::String().Required()},
      {"max_retries",
       Schema::Int().Optional().Description(
           "How many times a request is sent again after a transient failure of the service "
           "(429, 503, a lost connection; see the provider's documentation). Default 4; 0 turns "
           "retrying off. Also read from MARLOCK_RVO_MAX_RETRIES.")},
  };
  provider.resources.emplace("marlock-rvo_slumberwatch_rule", RuleResource());
  provider.resources.emplace("qz_compute_group", ComputeGroupResource());
  provider.data_sources.emplace("qz_gateway", RuleListingDataSource());
  provider.configure = ConfigureProvider;
  return provider;
}

std::pair<std::any, Diagnostics> ConfigureProvider(const framework::Context& /*ctx*/,
                                                   framework::ResourceData& d) {
  ProviderConfig c;
  if (auto [token, ok] = d.GetOk("token"); ok) c.token = token.string_value();
  if (auto [api_url, ok] = d.GetOk("api_url"); ok) {
    auto parsed = client::URL::Parse(api_url.string_value());
    if (!parsed.ok()) return {std::any(), Diagnostics::Error(parsed.status().message())};
    c.api_url = std::make_shared<const client::URL>(std::move(parsed).value());
  }
  if (auto [account, ok] = d.GetOk("account_identifier"); ok) c.account_id = account.string_value();
  auto retries = MaxRetriesSetting(d, [](const char* name) { return std::getenv(name); });
  if (!retries.ok()) return {std::any(), Diagnostics::Error(retries.status().message())};
  c.max_retries = *retries;
  c.log = d.log();
  c.transport = &client::HttpTransport::Shared();
  return {std::any(std::move(c)), Diagnostics()};
}

base::StatusOr<int> MaxRetriesSetting(const framework::ResourceData& d,
                                      const std::function<const char*(const char*)>& environment) {
  const std::string range = " must be a whole number from 0 to " + std::to_string(kMaxRetriesLimit);
  if (!d.IsNull("max_retries")) {
    const int64_t configured = d.Int("max_retries");
    if (configured < 0 || configured > kMaxRetriesLimit) {
      return base::Status::Error(base::StatusCode::kInvalidArgument, "max_retries" + range);
    }
    return static_cast<int>(configured);
  }
  const char* variable = environment(kMaxRetriesVariable);
  if (variable == nullptr || *variable == '\0') return client::kDefaultMaxRetries;
  int value = 0;
  const char* end = variable + std::strlen(variable);
  auto [stop, error] = std::from_chars(variable, end, value);
  if (error != std::errc() || stop != end || value < 0 || value > kMaxRetriesLimit) {
    return base::Status::Error(base::StatusCode::kInvalidArgument,
                               std::string(kMaxRetriesVariable) + range);
  }
  return value;
}

}  // namespace tf
