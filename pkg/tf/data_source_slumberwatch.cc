#include "pkg/tf/data_source_slumberwatch.h"

#include <chrono>
#include <ctime>
#include <string>
#include <utility>

#include "pkg/client/http_transport.h"
#include "pkg/client/url.h"
#include "pkg/tf/default_text.h"
#include "pkg/tf/json_value.h"
#include "pkg/tf/provider.h"

namespace tf {
namespace {

using framework::Block;
using framework::Diagnostics;
using framework::Schema;
using framework::Value;
using framework::ValueType;

constexpr std::chrono::seconds kReadTimeout{60};

const char* KindName(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kList: return "array";
    case Value::Kind::kString: return "string";
    case Value::Kind::kBool: return "bool";
    default: return "number";
  }
}

}  // namespace

framework::DataSource dataSourceSlumberwatchGateways() {
  Block gateway{
      {"id", Schema::Int().Computed()},
      {"name", Schema::String().Computed()},
      {"fulfilment", Schema::String().Computed()},
      {"kind", Schema::String().Computed()},
      {"org_id", Schema::Int().Computed()},
      {"idle_time_mins", Schema::Int().Computed()},
      {"host_name", Schema::String().Computed()},
      {"custom_domains", Schema::ListOf(ValueType::kString).Computed()},
      {"match_all_subdomains", Schema::Bool().Computed()},
      {"disabled", Schema::Bool().Computed()},
      {"created_by", Schema::Int().Computed()},
  };
  framework::DataSource source;
  source.schema = Block{{"gateways", Schema::ListOfBlocks(std::move(gateway)).Computed()}};
  source.read = dataSourceSlumberwatchGatewaysRead;
  return source;
}

Diagnostics dataSourceSlumberwatchGatewaysRead(const framework::Context& ctx,
                                               framework::ResourceData& d,
                                               const std::any& configured) {
  const config* c = std::any_cast<config>(&configured);
  if (c == nullptr) return Diagnostics::Error("config is not set");
  if (c->apiURL == nullptr) {
    return Diagnostics::Error("api_url is empty: there is no base URL to read the rules from");
  }

  // The account identifier goes into the path and the query as it is, so
  // that the request reads exactly as the account is named.
  std::string url = c->apiURL->String() + "/accounts/" + c->accountID +
                    "/slumberwatch/rules?accountIdentifier=" + c->accountID;
  if (auto parsed = client::URL::Parse(url); !parsed.ok()) {
    return Diagnostics::Error(parsed.status().message());
  }

  client::HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  request.headers.emplace_back("X-Api-Key", c->token);
  request.timeout = kReadTimeout;
  // Terraform's Stop cancels the context: the request ends at once.
  request.cancelled = [ctx] { return ctx.Cancelled(); };
  auto response = client::HttpTransport::Shared().Send(request);
  if (!response.ok()) return Diagnostics::Error(response.status().message());

  // The body is decoded before the status is looked at: an error page that
  // is not JSON reports the decoder's message.
  auto decoded = DecodeFirstJsonValue(response->body);
  if (!decoded.ok()) return Diagnostics::Error(decoded.status().message());
  Value body = std::move(decoded).value();
  response->body = std::string();  // decoded; free it before the state grows
  if (body.is_null()) body = Value::Object({});
  if (body.kind() != Value::Kind::kObject) {
    return Diagnostics::Error(std::string("json: cannot decode ") + KindName(body) +
                              " into an object");
  }

  if (response->status < 200 || response->status > 299) {
    return Diagnostics::Error("Error fetching data. " + std::to_string(response->status) + ". " +
                              DefaultText(body));
  }

  // A missing or null listing is an account without rules; the listing
  // goes into state as the service sent it.
  Value gateways = Value::List({});
  if (auto it = body.mutable_attributes().find("response");
      it != body.mutable_attributes().end() && !it->second.is_null()) {
    gateways = std::move(it->second);
  }
  if (framework::Status set = d.Set("gateways", std::move(gateways)); !set.ok()) {
    return Diagnostics::Error(set.message());
  }
  d.SetId(std::to_string(std::time(nullptr)));
  return Diagnostics();
}

}  // namespace tf
