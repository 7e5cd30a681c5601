#include "pkg/tf/operation.h"

#include <any>
#include <memory>
#include <utility>

namespace tf {

framework::CrudFunc Operation(OperationBody body) {
  return [body = std::move(body)](const framework::Context& ctx, framework::ResourceData& d,
                                  const std::any& configured) {
    const config* c = std::any_cast<config>(&configured);
    if (c == nullptr) return framework::Diagnostics::Error("config is not set");
    return framework::Diagnostics::FromStatus(body(ctx, d, *c));
  };
}

client::Client NewClient(const config& c, const framework::Context& ctx) {
  auto settings = std::make_shared<client::Config>();
  settings->URL = c.apiURL;
  settings->AuthToken = c.token;
  settings->AccountID = c.accountID;
  // Terraform's Stop cancels the context: requests in flight end at once.
  return client::Client::New(std::move(settings), TransportOf(c)).WithCancellation([ctx] {
    return ctx.Cancelled();
  });
}

}  // namespace tf
