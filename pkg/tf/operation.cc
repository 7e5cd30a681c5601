#include "pkg/tf/operation.h"

#include <any>
#include <memory>
#include <utility>

namespace tf {

client::HttpTransport* TransportOf(const ProviderConfig& c) {
  return c.transport != nullptr ? c.transport : &client::HttpTransport::Shared();
}

framework::CrudFunc Operation(OperationBody body) {
  return [body = std::move(body)](const framework::Context& ctx, framework::ResourceData& d,
                                  const std::any& configured) {
    const ProviderConfig* c = std::any_cast<ProviderConfig>(&configured);
    if (c == nullptr) return framework::Diagnostics::Error("config is not set");
    return framework::Diagnostics::FromStatus(body(ctx, d, *c));
  };
}

client::Client NewClient(const ProviderConfig& c, const framework::Context& ctx) {
  auto settings = std::make_shared<client::Config>();
  settings->base_url = c.api_url;
  settings->api_key = c.token;
  settings->account_id = c.account_id;
  // Terraform's Stop cancels the context: requests in flight end at once.
  return client::Client::New(std::move(settings), TransportOf(c)).WithCancellation([ctx] {
    return ctx.Cancelled();
  });
}

}  // namespace tf
