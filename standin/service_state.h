// The stand-in's data: rules per account, compute groups per organisation,
// access points, organisations and the machines of each rule, with the
// service's behaviour on save, fetch, list and delete.
//
// Not thread-safe: the server serialises every call under its own lock.

#ifndef STANDIN_SERVICE_STATE_H_
#define STANDIN_SERVICE_STATE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace standin {

using Json = nlohmann::ordered_json;

// Compact JSON text. Texts from request paths need not be UTF-8, so invalid
// bytes become U+FFFD instead of failing.
inline std::string DumpJson(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// What an API operation answers: on success the inner "response" as JSON
// text, otherwise an HTTP status and the service's error message. The text
// is shared so that a large cached listing is never copied per request.
struct ApiResult {
  bool success = true;
  int status = 200;
  std::shared_ptr<const std::string> response;
  std::string error;
  bool changed_state = false;

  const std::string& response_text() const { return *response; }

  static ApiResult Ok(std::string response_text, bool changed = false);
  static ApiResult Ok(std::shared_ptr<const std::string> response_text);
  static ApiResult Fail(int status, std::string error);
};

// The user id that the stand-in writes as the creator of everything.
inline constexpr int64_t kStandinUserId = 7;

class ServiceState {
 public:
  // `now_unix_seconds` stamps created_at/updated_at members.
  explicit ServiceState(std::function<int64_t()> now_unix_seconds);

  // accounts/{account}/slumberwatch/rules
  ApiResult SaveRule(const std::string& account, const Json& body);
  ApiResult GetRule(const std::string& account, int64_t id) const;
  ApiResult GetRuleByName(const std::string& account, const std::string& name) const;
  // The listing; its text is cached per account until the account changes.
  ApiResult ListRules(const std::string& account);
  ApiResult DeleteRule(const std::string& account, int64_t id);
  ApiResult RuleResources(const std::string& account, int64_t id) const;
  ApiResult AccessPoints() const;

  ApiResult Orgs() const;
  // orgs/{org}/spotgroups
  ApiResult SaveComputeGroup(const std::string& org, const Json& body);
  ApiResult GetComputeGroup(const std::string& org, const std::string& id) const;
  ApiResult DeleteComputeGroup(const std::string& org, const std::string& id);

  // Seeding; see Server::Seed for the document.
  bool ApplySeed(const Json& seed, std::string* error);
  // Stores one rule record for `account`; returns its id or -1.
  int64_t AddRule(const std::string& account, const Json& rule, int64_t org_id, const Json& deps,
                  const Json& resources, std::string* error);
  void GenerateRules(const std::string& account, int64_t count);

  std::string RuleText(const std::string& account, int64_t id) const;
  // The first organisation's id; rules belong to it unless seeded otherwise.
  int64_t DefaultOrgId() const;
  std::string ComputeGroupText(const std::string& org, const std::string& id) const;

  // Whole-state persistence.
  std::string ToText() const;
  Json ToJson() const;
  bool LoadJson(const Json& state, std::string* error);

 private:
  struct StoredRule {
    std::string name;
    int64_t org_id = 1;
    std::string record_text;     // the rule record as the API answers it
    std::string deps_text;       // its dependency list
    std::string resources_text;  // its machines
    std::string listing_text;    // its listing item
  };
  using RuleMap = std::map<int64_t, StoredRule>;

  std::string Timestamp() const;
  // Fills the members the service owns and stores the rule under `id`.
  void StoreRule(const std::string& account, int64_t id, Json record, int64_t org_id,
                 std::string deps_text, std::string resources_text);
  const StoredRule* FindRule(const std::string& account, int64_t id) const;

  std::function<int64_t()> now_;
  int64_t next_rule_id_ = 1;
  int64_t next_group_number_ = 1;
  std::map<std::string, RuleMap> rules_;
  struct CachedListing {
    std::shared_ptr<std::string> text;
    bool valid = false;
  };
  std::map<std::string, CachedListing> listing_cache_;
  // org -> group id -> group JSON text
  std::map<std::string, std::map<std::string, std::string>> groups_;
  Json access_points_ = Json::array();
  Json orgs_;
};

// Checks that a rule record carries the members that the listing exposes
// with the right JSON types; returns an empty string or the complaint.
std::string CheckRuleMembers(const Json& rule);

}  // namespace standin

#endif  // STANDIN_SERVICE_STATE_H_
