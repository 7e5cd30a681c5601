// Slumberwatch rule and access point endpoints.
#include "pkg/client/client.h"

namespace client {
namespace {

// The envelope's inner answer to a rule fetch by number.
struct RuleEnvelope {
  RawJson Service;
  RawJson Deps;
};
CLIENT_JSON_RECORD(RuleEnvelope, JsonMember<&RuleEnvelope::Service>("service"),
                   JsonMember<&RuleEnvelope::Deps>("deps"))

// Decodes an inner answer that is a list; null gives an empty list.
template <typename T>
StatusOr<std::vector<T>> DecodeList(const Response& answer) {
  JsonList<T> items;
  Status decoded = FromJson(answer.Response.text, &items);
  if (!decoded.ok()) {
    return Status::Error(StatusCode::kInternal,
                         "Failed to Unmarshal response. " + decoded.message());
  }
  return items ? std::move(*items) : std::vector<T>();
}

}  // namespace

std::string Client::RulesPath() const {
  return "accounts/" + config_->account_id + "/slumberwatch/rules";
}

StatusOr<Rule> Client::GetRuleByName(std::string_view name) const {
  Rule rule;
  const std::string query = EncodeQuery({{"name", {std::string(name)}}});
  auto answer = Get(RulesPath() + "?" + query, Into(&rule));
  if (!answer.ok()) return answer.status();
  return rule;
}

namespace {

StatusOr<RuleEnvelope> FetchRule(const Client& client, const std::string& path) {
  auto answer = client.Get(path);
  if (!answer.ok()) return answer.status();
  RuleEnvelope inner;
  Status decoded = FromJson(answer->Response.text, &inner);
  if (!decoded.ok()) {
    return Status::Error(StatusCode::kInternal,
                         "Failed to parse api response to the result struct. " + decoded.message());
  }
  return inner;
}

StatusOr<Rule> DecodeRule(const RuleEnvelope& inner) {
  Rule rule;
  if (!inner.Service.text.empty()) {
    Status service = FromJson(inner.Service.text, &rule);
    if (!service.ok()) return Status::Error(StatusCode::kInternal, service.message());
  }
  return rule;
}

}  // namespace

StatusOr<Rule> Client::GetRule(int64_t id) const {
  auto inner = FetchRule(*this, RulesPath() + "/" + std::to_string(id));
  if (!inner.ok()) return inner.status();
  return DecodeRule(*inner);
}

StatusOr<RuleWithDependencies> Client::GetRuleWithDependencies(int64_t id) const {
  auto inner = FetchRule(*this, RulesPath() + "/" + std::to_string(id));
  if (!inner.ok()) return inner.status();
  auto rule = DecodeRule(*inner);
  if (!rule.ok()) return rule.status();
  RuleWithDependencies fetched{std::move(rule).value(), {}};
  if (!inner->Deps.text.empty()) {
    JsonList<RuleDependency> deps;
    Status decoded = FromJson(inner->Deps.text, &deps);
    if (!decoded.ok()) return Status::Error(StatusCode::kInternal, decoded.message());
    if (deps) fetched.deps = std::move(*deps);
  }
  return fetched;
}

StatusOr<std::vector<Machine>> Client::GetRuleResources(int64_t id) const {
  JsonList<Machine> machines;
  auto answer = Get(RulesPath() + "/" + std::to_string(id) + "/resources", Into(&machines));
  if (!answer.ok()) return answer.status();
  return machines ? std::move(*machines) : std::vector<Machine>();
}

Status Client::SaveRule(Rule* rule, const JsonList<RuleDependency>& deps) const {
  rule->RemoteAccountID = config_->account_id;
  RuleSaveRequest request{*rule, deps, false};
  // A rule with an id is an update: sending it again saves the same rule.
  // Without one the service makes a new rule each time it gets it.
  return Post(RulesPath(), AsPayload(request), Into(rule),
              rule->ID != 0 ? Repeatable::kYes : Repeatable::kNo)
      .status();
}

Status Client::DeleteRule(const Rule& rule) const {
  // The service answers a rule it does not know with 404; its words for it
  // are its own business.
  return Delete(RulesPath() + "/" + std::to_string(rule.ID)).status();
}

StatusOr<std::vector<AccessPoint>> Client::GetAccessPoints() const {
  auto answer = Get("accounts/" + config_->account_id + "/slumberwatch/loadbalancers/all");
  if (!answer.ok()) return answer.status();
  return DecodeList<AccessPoint>(*answer);
}

StatusOr<std::vector<Rule>> Client::ListRules() const {
  auto answer = Get(RulesPath());
  if (!answer.ok()) return answer.status();
  return DecodeList<Rule>(*answer);
}

StatusOr<HttpResponse> Client::ListRulesAnswer(std::chrono::milliseconds timeout) const {
  const std::string base =
      config_->base_url ? config_->base_url->String() : std::string(kDefaultBaseURL);
  HttpRequest request;
  request.url = base + "/accounts/" + config_->account_id +
                "/slumberwatch/rules?accountIdentifier=" + config_->account_id;
  if (auto parsed = URL::Parse(request.url); !parsed.ok()) return parsed.status();
  request.headers.emplace_back("X-Api-Key", config_->api_key);
  if (!config_->user_agent.empty()) request.headers.emplace_back("User-Agent", config_->user_agent);
  request.timeout = timeout;
  Prepare(&request, Repeatable::kYes);
  return transport_->Send(request);
}

}  // namespace client
