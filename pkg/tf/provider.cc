#include "pkg/tf/provider.h"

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
  c.transport = &client::HttpTransport::Shared();
  return {std::any(std::move(c)), Diagnostics()};
}

}  // namespace tf
