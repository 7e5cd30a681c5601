#include "pkg/tf/gateway/rule_listing.h"

#include <chrono>
#include <ctime>
#include <string>
#include <utility>

#include "pkg/client/rule_endpoints.h"
#include "pkg/tf/gateway/default_text.h"
#include "pkg/tf/gateway/json_value.h"
#include "pkg/tf/operation.h"

namespace tf {
namespace {

using framework::Schema;
using framework::Value;
using framework::ValueType;

// The whole read, retries and the waits between them included: a retry gets
// what remains of it, not a fresh minute.
constexpr std::chrono::seconds kReadTimeout{60};

// The listing reads the service's answer its own way: its errors read
// "Error fetching data. STATUS. BODY" and it keeps every member of every
// rule as the service sent it.
base::Status ReadRuleListing(const framework::Context& ctx, framework::ResourceData& d,
                             const ProviderConfig& c) {
  if (c.api_url == nullptr) {
    return base::Status::Error(base::StatusCode::kInvalidArgument,
                               "api_url is empty: there is no base URL to read the rules from");
  }
  auto response = client::ListRulesAnswer(NewClient(c, ctx), kReadTimeout);
  if (!response.ok()) return response.status();

  // The body is decoded before the status is looked at: an error page that
  // is not JSON reports the decoder's message.
  auto decoded = DecodeFirstJsonValue(response->body);
  if (!decoded.ok())
    return base::Status::Error(base::StatusCode::kInternal, decoded.status().message());
  Value body = std::move(decoded).value();
  response->body = std::string();  // decoded; free it before the state grows
  if (body.is_null()) body = Value::Object({});
  if (body.kind() != Value::Kind::kObject) {
    // As a JSON decoder names the kind it found.
    const char* found = body.kind() == Value::Kind::kList ? "array" : Value::KindName(body.kind());
    return base::Status::Error(base::StatusCode::kInternal,
                               std::string("json: cannot decode ") + found + " into an object");
  }
  if (response->status < 200 || response->status > 299) {
    return base::Status::Error(
        client::CodeOfHttpStatus(response->status),
        "Error fetching data. " + std::to_string(response->status) + ". " + DefaultText(body));
  }

  // A missing or null listing is an account without rules.
  Value gateways = Value::List({});
  if (auto it = body.mutable_attributes().find("response");
      it != body.mutable_attributes().end() && !it->second.is_null()) {
    gateways = std::move(it->second);
  }
  if (base::Status set = d.Set("gateways", std::move(gateways)); !set.ok()) return set;
  d.SetId(std::to_string(std::time(nullptr)));
  return base::Status::Ok();
}

}  // namespace

framework::DataSource RuleListingDataSource() {
  framework::Block gateway{
      {"id", Schema::Int().Computed().Description("The rule's identifier.")},
      {"name", Schema::String().Computed().Description("The rule's name.")},
      {"fulfilment", Schema::String().Computed().Description("The rule's fulfilment.")},
      {"kind", Schema::String().Computed().Description(
                   "`instance`, `clusters`, `containers` or `database`.")},
      {"org_id", Schema::Int().Computed().Description("The organisation identifier.")},
      {"idle_time_mins", Schema::Int().Computed().Description(
                             "Idle minutes after which the rule stops its resources.")},
      {"host_name", Schema::String().Computed().Description("The rule's host name.")},
      {"custom_domains",
       Schema::ListOf(ValueType::kString).Computed().Description("The rule's custom domains.")},
      {"match_all_subdomains", Schema::Bool().Computed().Description(
                                   "Whether the rule matches every subdomain of its host.")},
      {"disabled", Schema::Bool().Computed().Description("Whether the rule is disabled.")},
      {"created_by", Schema::Int().Computed().Description("The creator's identifier.")},
  };
  framework::DataSource source = NewDataSource(
      framework::Block{{"gateways", Schema::ListOfBlocks(std::move(gateway))
                                        .Computed()
                                        .Description("The account's rules, in the service's "
                                                     "order.")}},
      ReadRuleListing);
  source.description = "Lists every slumberwatch rule of the account, with one request.";
  return source;
}

}  // namespace tf
