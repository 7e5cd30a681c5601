#include "pkg/tf/provider.h"

#include "pkg/client/client.h"
#include "pkg/tf/data_source_gateways.h"
#include "pkg/tf/resource_computegroups.h"
#include "pkg/tf/resource_gateways.h"

namespace tf {

using framework::Block;
using framework::Diagnostics;
using framework::Schema;
using framework::Value;

client::HttpTransport* TransportOf(const config& c) {
  return c.transport != nullptr ? c.transport : &client::HttpTransport::Shared();
}

framework::Provider Provider() {
  framework::Provider provider;
  provider.schema = Block{
      {"token", Schema::String().Required()},
      {"api_url", Schema::String().Optional().Default(Value::String(client::kDefaultBaseURL))},
      {"account_identifier", Schema::String().Required()},
  };
  provider.resources.emplace("marlock-rvo_slumberwatch_rule", resourceGateway());
  provider.resources.emplace("qz_compute_group", resourceComputeGroup());
  provider.data_sources.emplace("qz_gateway", dataSourceSlumberwatchGateways());
  provider.configure = providerConfig;
  return provider;
}

std::pair<std::any, Diagnostics> providerConfig(const framework::Context& /*ctx*/,
                                                framework::ResourceData& d) {
  config c;
  if (auto [token, ok] = d.GetOk("token"); ok) c.token = token.string_value();
  if (auto [api_url, ok] = d.GetOk("api_url"); ok) {
    auto parsed = client::URL::Parse(api_url.string_value());
    if (!parsed.ok()) return {std::any(), Diagnostics::Error(parsed.status().message())};
    c.apiURL = std::make_shared<const client::URL>(std::move(parsed).value());
  }
  if (auto [account, ok] = d.GetOk("account_identifier"); ok) c.accountID = account.string_value();
  c.transport = &client::HttpTransport::Shared();
  return {std::any(std::move(c)), Diagnostics()};
}

}  // namespace tf
