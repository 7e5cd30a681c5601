// Slumberwatch rule and access point endpoints.
#include "pkg/client/rule_endpoints.h"

#include <string>
#include <utility>

namespace client {
namespace {

// The envelope's inner answer to a rule fetch by number.
struct RuleEnvelope {
  // Both members stay raw JSON text, so unwrapping the envelope does not depend on the shape of
  // either one. Each caller decodes only the part it needs.
  RawJson Service;
  RawJson Deps;
};
CLIENT_JSON_RECORD(RuleEnvelope, JsonMember<&RuleEnvelope::Service>("service"),
                   JsonMember<&RuleEnvelope::Deps>("deps"))

// Decodes an inner answer that is a list; null gives an empty list.
template <typename T>
StatusOr<std::vector<T>> DecodeList(const Response& answer) {
  // A JSON null decodes without error but leaves the list unset, which is why the return below
  // tests `items` before moving out of it. Callers therefore cannot tell null from [].
  JsonList<T> items;
  Status decoded = FromJson(answer.Response.text, &items);
  if (!decoded.ok()) {
    return Status::Error(StatusCode::kInternal,
                         "Failed to Unmarshal response. " + decoded.message());
  }
  return items ? std::move(*items) : std::vector<T>();
}

// Relative path with no leading slash and no query; callers append "/<id>" or "?<query>"
// themselves. For account "acc" it gives "accounts/acc/slumberwatch/rules".
std::string RulesPath(const Client& client) {
  return "accounts/" + client.config().account_id + "/slumberwatch/rules";
}

}  // namespace

StatusOr<Rule> GetRuleByName(const Client& client, std::string_view name) {
  Rule rule;
  const std::string query = EncodeQuery({{"name", {std::string(name)}}});
  auto answer = client.Get(RulesPath(client) + "?" + query, Into(&rule));
  if (!answer.ok()) return answer.status();
  return rule;
}

namespace {

// Unwraps in two steps: the client yields the outer answer, then its inner text is decoded into
// the raw "service" and "deps" parts. A failed request keeps its own status, so a code such as
// kNotFound reaches the caller, while an undecodable answer becomes kInternal.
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

// Empty text skips decoding and returns a default Rule, whose ID is 0. SaveRule takes that ID for
// a new rule, so callers should check it before saving the result back.
StatusOr<Rule> DecodeRule(const RuleEnvelope& inner) {
  Rule rule;
  if (!inner.Service.text.empty()) {
    Status service = FromJson(inner.Service.text, &rule);
    if (!service.ok()) return Status::Error(StatusCode::kInternal, service.message());
  }
  return rule;
}

}  // namespace

// Leaves the "deps" text undecoded: a dependency list of an unexpected shape fails
// GetRuleWithDependencies but not this call.
StatusOr<Rule> GetRule(const Client& client, int64_t id) {
  auto inner = FetchRule(client, RulesPath(client) + "/" + std::to_string(id));
  if (!inner.ok()) return inner.status();
  return DecodeRule(*inner);
}

StatusOr<RuleWithDependencies> GetRuleWithDependencies(const Client& client, int64_t id) {
  auto inner = FetchRule(client, RulesPath(client) + "/" + std::to_string(id));
  if (!inner.ok()) return inner.status();
  auto rule = DecodeRule(*inner);
  if (!rule.ok()) return rule.status();
  // The dependency list starts empty and is replaced only when "deps" has text that decodes to a
  // non-null list. A list that fails to decode fails the whole call, so no rule is returned with
  // its dependencies silently dropped.
  RuleWithDependencies fetched{std::move(rule).value(), {}};
  if (!inner->Deps.text.empty()) {
    JsonList<RuleDependency> deps;
    Status decoded = FromJson(inner->Deps.text, &deps);
    if (!decoded.ok()) return Status::Error(StatusCode::kInternal, decoded.message());
    if (deps) fetched.deps = std::move(*deps);
  }
  return fetched;
}

StatusOr<std::vector<Machine>> GetRuleResources(const Client& client, int64_t id) {
  JsonList<Machine> machines;
  auto answer =
      client.Get(RulesPath(client) + "/" + std::to_string(id) + "/resources", Into(&machines));
  if (!answer.ok()) return answer.status();
  // An unset list becomes an empty vector, the same rule DecodeList applies to the other listings.
  return machines ? std::move(*machines) : std::vector<Machine>();
}

// `rule` is both input and output and must not be null. It is dereferenced before anything is
// sent.
Status SaveRule(const Client& client, Rule* rule, const JsonList<RuleDependency>& deps) {
  // Must come before the request is built, because the request takes a copy of the rule and would
  // otherwise carry the old account.
  rule->RemoteAccountID = client.config().account_id;
  // Holding a copy keeps the body separate from `rule`, which the answer is decoded into. `deps`
  // is passed on as given, so an unset list is sent as null and an empty one as []. The final
  // false is ApplyNow.
  RuleSaveRequest request{*rule, deps, false};
  // A rule with an id is an update: sending it again saves the same rule.
  // Without one the service makes a new rule each time it gets it.
  return client
      .Post(RulesPath(client), AsPayload(request), Into(rule),
            rule->ID != 0 ? Repeatable::kYes : Repeatable::kNo)
      .status();
}

Status DeleteRule(const Client& client, const Rule& rule) {
  // The service answers a rule it does not know with 404; its words for it
  // are its own business.
  return client.Delete(RulesPath(client) + "/" + std::to_string(rule.ID)).status();
}

StatusOr<std::vector<AccessPoint>> GetAccessPoints(const Client& client) {
  // Access points sit beside the rules rather than under them, so the path is built here and not
  // from RulesPath.
  auto answer =
      client.Get("accounts/" + client.config().account_id + "/slumberwatch/loadbalancers/all");
  if (!answer.ok()) return answer.status();
  return DecodeList<AccessPoint>(*answer);
}

StatusOr<std::vector<Rule>> ListRules(const Client& client) {
  auto answer = client.Get(RulesPath(client));
  if (!answer.ok()) return answer.status();
  return DecodeList<Rule>(*answer);
}

StatusOr<HttpResponse> ListRulesAnswer(const Client& client, std::chrono::milliseconds timeout) {
  const Config& config = client.config();
  // A configured base URL wins; the built-in default applies only when none is set.
  const std::string base =
      config.base_url ? config.base_url->String() : std::string(kDefaultBaseURL);
  HttpRequest request;
  request.url = base + "/accounts/" + config.account_id +
                "/slumberwatch/rules?accountIdentifier=" + config.account_id;
  // Parsing serves only as a check, and its result is dropped. The request keeps the string
  // exactly as built, and a URL that does not parse is reported before anything is sent.
  if (auto parsed = URL::Parse(request.url); !parsed.ok()) return parsed.status();
  request.headers.emplace_back("X-Api-Key", config.api_key);
  if (!config.user_agent.empty()) request.headers.emplace_back("User-Agent", config.user_agent);
  request.timeout = timeout;
  // A listing changes nothing on the service, so it may be repeated after a failed attempt.
  return client.SendAsBuilt(std::move(request), Repeatable::kYes);
}

}  // namespace client
