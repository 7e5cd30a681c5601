// ProviderConfig: what the provider block says, ready for requests. Every
// resource type and data source gets it; the provider's registry (provider.h)
// makes it, so the types depend on this header and not on the registry.
//
// Ownership: operations keep copies; the parsed URL is shared and never
// changed; the transport and the log are borrowed.
// Thread-safety: a plain value, read concurrently by operations.
#ifndef PKG_TF_PROVIDER_CONFIG_H_
#define PKG_TF_PROVIDER_CONFIG_H_

#include <memory>
#include <string>

#include "framework/log_sink.h"
#include "pkg/client/http_transport.h"
#include "pkg/client/url.h"

namespace tf {

struct ProviderConfig {
  std::string token;                           // the API key
  std::shared_ptr<const client::URL> api_url;  // absent when api_url is ""
  std::string account_id;                      // the account identifier
  // The "User-Agent" header of every request: who sends it, with which
  // Terraform. Configure makes it; empty sends none.
  std::string user_agent;
  // Not owned: the process-wide client::HttpTransport::Shared() unless a
  // test injects another (null reads as the shared one).
  client::HttpTransport* transport = nullptr;
  // Retries of a request after a transient failure (client/retry_policy.h);
  // 0 sends every request once. Configure fills in the provider's default.
  int max_retries = 0;
  // Not owned: where the retries are logged at debug level; null drops the
  // lines. The plugin server's log, which outlives every operation.
  framework::LogSink* log = nullptr;
};

// The transport every request of an operation goes through.
client::HttpTransport* TransportOf(const ProviderConfig& c);

}  // namespace tf

#endif  // PKG_TF_PROVIDER_CONFIG_H_
