// InProcessProvider: the provider configured in this process, for unit tests
// that run one resource operation or a data source read against an
// in-process standin::Server, without a provider process or Terraform.
//
//   auto server = standin::Server::Start({.api_key = "key"}, &error);
//   tf::testing::InProcessProvider provider({.api_url = server->BaseURL(), .token = "key"});
//   ASSERT_FALSE(provider.configure_diagnostics().HasError());
//   framework::testing::CapturedLog log;
//   framework::ResourceData d = provider.NewResource("marlock-rvo_slumberwatch_rule",
//                                                    R"({"name": "web"})", "", &log);
//   framework::Diagnostics diags = provider.Create("marlock-rvo_slumberwatch_rule", d);
//
// Operations get a fresh Context each; the HTTP transport is the one given in
// the settings (by default the process-wide one).
//
// Thread-safety: operations may run concurrently, as in the plugin process.
#ifndef PKG_TF_TESTING_IN_PROCESS_PROVIDER_H_
#define PKG_TF_TESTING_IN_PROCESS_PROVIDER_H_

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "framework/log_sink.h"
#include "framework/sdk/diagnostics.h"
#include "framework/sdk/provider.h"
#include "framework/sdk/resource_data.h"
#include "pkg/client/http_transport.h"
#include "pkg/tf/provider.h"

namespace tf::testing {

struct ProviderSettings {
  // E.g. a standin::Server's BaseURL(); nullopt leaves api_url out of the
  // provider block (the default applies).
  std::optional<std::string> api_url{};
  std::string token{};
  std::string account = "acct-1";
  // Not owned; null keeps the process-wide transport that configure picks.
  client::HttpTransport* transport = nullptr;
  // The provider block's max_retries. 0 by default: tests of operations see
  // each answer as it comes and never wait; nullopt leaves it out of the
  // block (MARLOCK_RVO_MAX_RETRIES or the provider's default then apply).
  std::optional<int64_t> max_retries = 0;
  // What Terraform's configure request says of its version.
  std::string terraform_version = "1.11.4";
  // The provider's environment (empty by default: the process's own is
  // never read).
  std::map<std::string, std::string, std::less<>> environment = {};
};

class InProcessProvider {
 public:
  // Configures the provider block {token, api_url, account_identifier} as
  // the server would (defaults applied, the settings' environment and
  // Terraform version); see configure_diagnostics().
  explicit InProcessProvider(const ProviderSettings& settings);

  const framework::Diagnostics& configure_diagnostics() const { return configure_diagnostics_; }
  // The configured ProviderConfig (its transport replaced by the settings' one);
  // an empty std::any when configure failed.
  const std::any& configured() const { return configured_; }
  const framework::Provider& provider() const { return provider_; }

  // Resource data built from JSON text (see framework::testing::ObjectFromJson;
  // "" means null): for a create `config_json` with `prior_json` "", for an
  // update both, for a read and a delete `config_json` "" and the state.
  // Either may hold the framework's `id` (the ID of a read, an update or a
  // delete goes in the state's). Throws framework::SchemaMismatch for an
  // unknown type name or attribute.
  framework::ResourceData NewResource(std::string_view type, std::string_view config_json,
                                      std::string_view prior_json,
                                      framework::LogSink* log = nullptr) const;
  framework::ResourceData NewDataSource(std::string_view type, std::string_view config_json,
                                        framework::LogSink* log = nullptr) const;

  // One operation of `type`, as the server runs it (an exception escaping
  // the operation propagates, so that a test sees it).
  framework::Diagnostics Create(std::string_view type, framework::ResourceData& d) const;
  framework::Diagnostics Read(std::string_view type, framework::ResourceData& d) const;
  framework::Diagnostics Update(std::string_view type, framework::ResourceData& d) const;
  framework::Diagnostics Delete(std::string_view type, framework::ResourceData& d) const;
  framework::Diagnostics ReadDataSource(std::string_view type, framework::ResourceData& d) const;

 private:
  const framework::Resource& ResourceOf(std::string_view type) const;
  const framework::DataSource& DataSourceOf(std::string_view type) const;
  framework::Diagnostics Run(const framework::CrudFunc& fn, framework::ResourceData& d) const;

  framework::Provider provider_;
  std::any configured_;
  framework::Diagnostics configure_diagnostics_;
};

}  // namespace tf::testing

#endif  // PKG_TF_TESTING_IN_PROCESS_PROVIDER_H_
