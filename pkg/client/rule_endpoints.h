// The slumberwatch rule and access point endpoints: paths under
// accounts/{account}/slumberwatch, the account being the client's. Each
// takes the client that sends it; see client.h for the failures every
// request can have.
//
// Thread-safety: as the client's.
#ifndef PKG_CLIENT_RULE_ENDPOINTS_H_
#define PKG_CLIENT_RULE_ENDPOINTS_H_

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pkg/client/client.h"
#include "pkg/client/rule_records.h"

namespace client {

StatusOr<Rule> GetRuleByName(const Client& client, std::string_view name);
// A missing or null "service" in the answer gives an empty rule.
StatusOr<Rule> GetRule(const Client& client, int64_t id);
// The same fetch, with the rules that this one depends on as the answer's
// "deps" lists them (missing or null: none). Fails with kNotFound when the
// service does not know the rule.
StatusOr<RuleWithDependencies> GetRuleWithDependencies(const Client& client, int64_t id);
StatusOr<std::vector<Machine>> GetRuleResources(const Client& client, int64_t id);
// Saves (creates or updates) `rule` with its dependencies. Sets the rule's
// RemoteAccountID to the client's account first (even if the request then
// fails); the answer is decoded into `rule`.
Status SaveRule(const Client& client, Rule* rule, const JsonList<RuleDependency>& deps);
// Only rule.ID is used. A retry answered with HTTP 404 succeeds: the attempt
// whose answer was lost deleted the rule.
Status DeleteRule(const Client& client, const Rule& rule);
StatusOr<std::vector<AccessPoint>> GetAccessPoints(const Client& client);
StatusOr<std::vector<Rule>> ListRules(const Client& client);
// The same listing as the service answers it, HTTP status and body as they
// came and the envelope unread, for a caller that reads the answer its own
// way. The account identifier goes into the path and the query as it is,
// unescaped, so that the request reads exactly as the account is named; only
// the "X-Api-Key" header goes along, and the "User-Agent" one when the
// config has one. Fails only as the URL parser or the transport fail;
// `timeout` bounds the whole request, its retries and their waits included
// (zero means none).
StatusOr<HttpResponse> ListRulesAnswer(const Client& client, std::chrono::milliseconds timeout);

}  // namespace client

#endif  // PKG_CLIENT_RULE_ENDPOINTS_H_
