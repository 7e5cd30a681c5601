/*
 * Assembles the provider that the plugin serves and turns its settings into the ProviderConfig
 * that its resources and data sources work with. Provider() builds the schemas and registers a
 * configure callback, which hands the block and the environment lookup to ConfigureProvider. There
 * each setting is resolved and checked, and the outcome is either a filled configuration or error
 * diagnostics with an empty std::any. The configuration points to the process-wide HTTP transport,
 * the same one whose connection counts LogConnectionsAtEnd reports.
 */
#include "pkg/tf/provider.h"

#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/client/client.h"
#include "pkg/tf/compute_group/compute_group_data_source.h"
#include "pkg/tf/compute_group/compute_group_resource.h"
#include "pkg/tf/gateway/rule_listing.h"
#include "pkg/tf/slumberwatch_rule/rule_data_source.h"
#include "pkg/tf/slumberwatch_rule/rule_resource.h"

#ifndef PROVIDER_VERSION
#error "PROVIDER_VERSION must hold the provider's version (CMake's project version)"
#endif

namespace tf {

using framework::Block;
using framework::Diagnostics;
using framework::Schema;

// Nothing is looked up in the environment while the provider is being built, so it can be made
// just to inspect its schemas. The lookup moves into the configure callback and is used each time
// that runs; whatever it refers to must live as long as the provider.
framework::Provider Provider(EnvironmentLookup environment) {
  framework::Provider provider;
  // `token` and `account_identifier` are optional here although a value is needed: a required
  // attribute would be refused before the environment could supply it. ConfigureProvider enforces
  // their presence.
  provider.schema = Block{
      {"token", Schema::String().Optional().Sensitive().Description(
                    "The API key of the service account; every request carries it in the "
                    "`X-Api-Key` header. Read from `MARLOCK_RVO_TOKEN` when left out; one of "
                    "the two must give it.")},
      // No schema default: configure must tell an api_url left out, which
      // the environment may give, from one set to the default.
      {"api_url", Schema::String().Optional().Description(
                      "The base URL of your service's HTTPS JSON API: set it here or in "
                      "`MARLOCK_RVO_API_URL` to the API address of the service you use. "
                      "Without either, requests go to the default built into the provider, "
                      "a placeholder address that reaches no service of yours. The empty "
                      "string also makes the service client use that default, while the "
                      "`qz_gateway` data source then has no URL and fails.")},
      {"account_identifier", Schema::String().Optional().Description(
                                 "The account whose objects the provider manages, placed in "
                                 "request paths and query strings as given. Read from "
                                 "`MARLOCK_RVO_ACCOUNT_IDENTIFIER` when left out; one of the "
                                 "two must give it.")},
      {"max_retries",
       Schema::Int().Optional().Description(
           "How many times a request is sent again after a transient failure of the "
           "service (429, 503, a lost connection; see the provider's documentation). "
           "Read from `MARLOCK_RVO_MAX_RETRIES` when left out. Default 4; 0 turns "
           "retrying off.")},
  };
  provider.description =
      "Manages the objects of the cost-control service: slumberwatch rules, compute groups and "
      "a listing of the account's rules, and reads single existing rules and groups.";
  // The data sources that read back what a resource type manages derive
  // their schemas from the one the resource type holds, built once.
  framework::Resource rule = RuleResource();
  framework::Resource group = ComputeGroupResource();
  provider.data_sources.emplace("qz_gateway", RuleListingDataSource());
  provider.data_sources.emplace("marlock-rvo_slumberwatch_rule", RuleDataSource(rule.schema));
  provider.data_sources.emplace("qz_compute_group", ComputeGroupDataSource(group.schema));
  // The moves come last because the data sources above are built from rule.schema and
  // group.schema, which a move would leave unspecified.
  provider.resources.emplace("marlock-rvo_slumberwatch_rule", std::move(rule));
  provider.resources.emplace("qz_compute_group", std::move(group));
  provider.configure = [environment = std::move(environment)](
                           const framework::Context& ctx, framework::ResourceData& d,
                           const framework::ConfigureRequest& request) {
    return ConfigureProvider(ctx, d, request, environment);
  };
  return provider;
}

// Missing settings are reported together, so a block lacking both token and account gives two
// errors at once. The later checks stop at the first failure: with a bad URL and a bad retry
// count, only the URL is reported. Whenever there is an error, the returned std::any is empty.
std::pair<std::any, Diagnostics> ConfigureProvider(const framework::Context& /*ctx*/,
                                                   framework::ResourceData& d,
                                                   const framework::ConfigureRequest& request,
                                                   const EnvironmentLookup& environment) {
  std::optional<std::string> token = BlockOrEnvironment(d, "token", kTokenVariable, environment);
  std::optional<std::string> api_url =
      BlockOrEnvironment(d, "api_url", kApiUrlVariable, environment);
  std::optional<std::string> account =
      BlockOrEnvironment(d, "account_identifier", kAccountVariable, environment);

  Diagnostics diags;
  // Only presence is tested, not content. The message names both places where the value can be
  // given.
  auto require = [&diags](const std::optional<std::string>& value, std::string_view attribute,
                          std::string_view variable) {
    if (value) return;
    diags.AddError(std::string(attribute) + " is not set: set " + std::string(attribute) +
                   " in the provider block or " + std::string(variable) + " in the environment");
  };
  require(token, "token", kTokenVariable);
  require(account, "account_identifier", kAccountVariable);
  // This return must precede the dereferences of `token` and `account` below, which are valid only
  // once both are known to hold a value.
  if (diags.HasError()) return {std::any(), std::move(diags)};

  ProviderConfig c;
  c.token = *token;
  // "" set in the block leaves the URL absent: the client then uses its own
  // default, while the gateway listing has none.
  const std::string url = api_url.value_or(client::kDefaultBaseURL);
  // An absent setting has become the default URL by now and is parsed like any other, "" skips the
  // parsing and leaves the pointer null, and "://api.example.com" ends the configuration with the
  // parser's message.
  if (!url.empty()) {
    auto parsed = client::URL::Parse(url);
    if (!parsed.ok()) return {std::any(), Diagnostics::Error(parsed.status().message())};
    // Copies of the configuration share this one URL, and it is const so that none can change it
    // for the others.
    c.api_url = std::make_shared<const client::URL>(std::move(parsed).value());
  }
  c.account_id = *account;
  auto retries = MaxRetriesSetting(d, environment);
  if (!retries.ok()) return {std::any(), Diagnostics::Error(retries.status().message())};
  c.max_retries = *retries;
  auto user_agent = UserAgent(request.terraform_version, environment);
  if (!user_agent.ok()) return {std::any(), Diagnostics::Error(user_agent.status().message())};
  c.user_agent = *std::move(user_agent);
  c.log = d.log();
  // The configuration does not own the transport. Asking for it last means that a configuration
  // refused above never does so.
  c.transport = &client::HttpTransport::Shared();
  // The std::any holds a ProviderConfig by value, so readers must cast to exactly that type.
  return {std::any(std::move(c)), Diagnostics()};
}

std::string_view ProviderVersion() { return PROVIDER_VERSION; }

// For Terraform 1.5.0 the text starts "Terraform/1.5.0 terraform-provider-marlock-rvo/" and ends
// with the provider's version. Text from the environment follows after one space, unless it holds
// a control character, which makes the whole call fail.
base::StatusOr<std::string> UserAgent(std::string_view terraform_version,
                                      const EnvironmentLookup& environment) {
  std::string agent = "Terraform/" + std::string(terraform_version) +
                      " terraform-provider-marlock-rvo/" + std::string(ProviderVersion());
  const std::optional<std::string> appended = environment(kAppendUserAgentVariable);
  if (!appended) return agent;
  for (const char c : *appended) {
    // Plain char may be signed, and a UTF-8 byte such as 0xC3 would then be -61 and count as below
    // 0x20. The cast keeps such bytes allowed.
    const auto byte = static_cast<unsigned char>(c);
    // A header line cannot carry them, and a line break would start a new
    // header.
    if (byte < 0x20 || byte == 0x7f) {
      return base::Status::Error(
          base::StatusCode::kInvalidArgument,
          std::string(kAppendUserAgentVariable) +
              " holds a control character; requests carry its text in their User-Agent "
              "header, which cannot hold one");
    }
  }
  return agent + " " + *appended;
}

// The block wins: when it sets `max_retries`, the variable is not even read, so a malformed one
// goes unnoticed. With neither, the client's default applies.
base::StatusOr<int> MaxRetriesSetting(const framework::ResourceData& d,
                                      const EnvironmentLookup& environment) {
  const std::string range = " must be a whole number from 0 to " + std::to_string(kMaxRetriesLimit);
  if (!d.IsNull("max_retries")) {
    // The range is checked on the 64-bit value before narrowing; cast first, 4294967297 would
    // typically become 1 and pass.
    const int64_t configured = d.Int("max_retries");
    if (configured < 0 || configured > kMaxRetriesLimit) {
      return base::Status::Error(base::StatusCode::kInvalidArgument, "max_retries" + range);
    }
    return static_cast<int>(configured);
  }
  const std::optional<std::string> variable = environment(kMaxRetriesVariable);
  if (!variable) return client::kDefaultMaxRetries;
  int value = 0;
  const char* begin = variable->data();
  const char* end = begin + variable->size();
  // from_chars skips no spaces and accepts no plus sign, so " 3" and "+3" are errors, as is the
  // empty string. "3x" parses as 3 but stops before the end, 99999999999 overflows int, and "-1"
  // parses and is refused by the range check.
  auto [stop, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || stop != end || value < 0 || value > kMaxRetriesLimit) {
    return base::Status::Error(base::StatusCode::kInvalidArgument,
                               std::string(kMaxRetriesVariable) + range);
  }
  return value;
}

void LogConnectionsAtEnd(framework::LogSink& log) {
  // SharedIfMade gives null when no transport was created, as when the provider was never
  // configured; there is then nothing to report, and asking for the counts does not create one.
  const client::HttpTransport* transport = client::HttpTransport::SharedIfMade();
  if (transport == nullptr) return;
  const client::HttpTransport::ConnectionCounts counts = transport->Connections();
  log.Write("[DEBUG] connections at the end: opened=" + std::to_string(counts.opened) +
            " reopened=" + std::to_string(counts.reopened) +
            " closed_lingering=" + std::to_string(counts.closed_lingering) +
            " closed_quiet=" + std::to_string(counts.closed_quiet) + " closed_on_return=" +
            std::to_string(counts.closed_on_return) + " idle=" + std::to_string(counts.idle));
}

}  // namespace tf
