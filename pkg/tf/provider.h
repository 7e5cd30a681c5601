// The marlock-rvo provider: its provider block, the registries of resource
// types and data sources, and the configured value every operation gets.
#ifndef PKG_TF_PROVIDER_H_
#define PKG_TF_PROVIDER_H_

#include <any>
#include <memory>
#include <string>
#include <utility>

#include "framework/sdk/context.h"
#include "framework/sdk/diagnostics.h"
#include "framework/sdk/provider.h"
#include "framework/sdk/resource_data.h"
#include "pkg/client/http_transport.h"
#include "pkg/client/url.h"

namespace tf {

// The configured value: what the provider block says, ready for requests.
// Operations keep copies; the parsed URL is shared and never changed.
struct config {
  std::string token;                          // the API key
  std::shared_ptr<const client::URL> apiURL;  // absent when api_url is ""
  std::string accountID;                      // the account identifier
  // Not owned: the process-wide client::HttpTransport::Shared() unless a
  // test injects another (null reads as the shared one).
  client::HttpTransport* transport = nullptr;
};

// The transport every request of an operation goes through.
client::HttpTransport* TransportOf(const config& c);

// A new provider definition, with fresh schema objects on every call.
framework::Provider Provider();

// Turns the provider block (defaults applied) into a `config` record.
std::pair<std::any, framework::Diagnostics> providerConfig(const framework::Context& ctx,
                                                           framework::ResourceData& d);

}  // namespace tf

#endif  // PKG_TF_PROVIDER_H_
