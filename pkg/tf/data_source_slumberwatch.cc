#include "pkg/tf/data_source_slumberwatch.h"

#include <chrono>
#include <ctime>
#include <string>
#include <utility>

#include "pkg/client/http_transport.h"
#include "pkg/client/json_codec.h"
#include "pkg/client/url.h"
#include "pkg/tf/default_text.h"
#include "pkg/tf/provider.h"

namespace tf {
namespace {

using framework::Block;
using framework::Diagnostics;
using framework::Schema;
using framework::Value;
using framework::ValueType;

constexpr std::chrono::seconds kReadTimeout{60};

// The listing as decoded JSON goes into state unchanged; numbers went
// through doubles, which the integer attributes truncate towards zero.
Value ToValue(const nlohmann::json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::boolean:
      return Value::Bool(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return Value::Double(json.get<double>());
    case nlohmann::json::value_t::string:
      return Value::String(json.get<std::string>());
    case nlohmann::json::value_t::array: {
      Value::Elements items;
      items.reserve(json.size());
      for (const auto& item : json) items.push_back(ToValue(item));
      return Value::List(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      Value::Attributes members;
      for (const auto& [key, item] : json.items()) members.emplace(key, ToValue(item));
      return Value::Object(std::move(members));
    }
    default:
      return Value::Null();
  }
}

const char* JsonKindName(const nlohmann::json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "bool";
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

Diagnostics dataSourceSlumberwatchGatewaysRead(const framework::Context& /*ctx*/,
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
  auto response = client::HttpTransport::Shared().Send(request);
  if (!response.ok()) return Diagnostics::Error(response.status().message());

  // The body is decoded before the status is looked at: an error page that
  // is not JSON reports the decoder's message.
  nlohmann::json body;
  client::Status decoded = client::FromJson(response->body, &body, client::JsonFraming::kFirstValue);
  if (!decoded.ok()) return Diagnostics::Error(decoded.message());
  if (body.is_null()) body = nlohmann::json::object();
  if (!body.is_object()) {
    return Diagnostics::Error(std::string("json: cannot decode ") + JsonKindName(body) +
                              " into an object");
  }

  if (response->status < 200 || response->status > 299) {
    return Diagnostics::Error("Error fetching data. " + std::to_string(response->status) + ". " +
                              DefaultText(body));
  }

  // A missing or null listing is an account without rules.
  Value gateways = Value::List({});
  if (auto it = body.find("response"); it != body.end() && !it->is_null()) gateways = ToValue(*it);
  body = nlohmann::json();  // the tree is not needed any more; free it before the state grows
  if (framework::Status set = d.Set("gateways", gateways); !set.ok()) {
    return Diagnostics::Error(set.message());
  }
  d.SetId(std::to_string(std::time(nullptr)));
  return Diagnostics();
}

}  // namespace tf
