// The stand-in's rules: per account, each with its dependency list and its
// machines, the listing of each account, and the access points that rules
// route through. Rule ids are unique across accounts and never handed out
// twice, not even after a delete.
//
// Not thread-safe: ServiceState's owner serialises every call.

#ifndef STANDIN_RULE_STORE_H_
#define STANDIN_RULE_STORE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "standin/api_result.h"
#include "standin/record_members.h"

namespace standin {

class ServiceState;

class RuleStore {
 public:
  // A rule as its answers need it: the texts are kept ready so that
  // fetches, listings and the state file never re-encode a record.
  struct StoredRule {
    std::string name;
    int64_t org_id = 1;
    std::string record_text;     // the rule record as the API answers it
    std::string deps_text;       // its dependency list
    std::string resources_text;  // its machines
    std::string listing_text;    // its listing item
  };
  using RuleMap = std::map<int64_t, StoredRule>;

  // `now` stamps created_at/updated_at members.
  explicit RuleStore(Clock now);

  // accounts/{account}/slumberwatch/rules; a new rule belongs to `org_id`.
  ApiResult Save(const std::string& account, const Json& body, int64_t org_id);
  ApiResult Get(const std::string& account, int64_t id) const;
  ApiResult GetByName(const std::string& account, const std::string& name) const;
  // The listing; its text is cached per account until the account changes.
  ApiResult List(const std::string& account);
  ApiResult Delete(const std::string& account, int64_t id);
  ApiResult Resources(const std::string& account, int64_t id) const;
  ApiResult AccessPoints() const;

  // Stores a rule record (seeded, loaded or added by a test) for `account`,
  // keeping its positive id and filling what the service owns when it is
  // missing; returns its id, or -1 and fills `error`.
  int64_t Add(const std::string& account, const Json& rule, int64_t org_id, const Json& deps,
              const Json& resources, std::string* error);
  // Creates `count` plain rules quickly, for benchmarks.
  void Generate(const std::string& account, int64_t count, int64_t org_id);
  // Whether any account has a rule with this id.
  bool IdTaken(int64_t id) const;
  // The stored rule record, or empty text when there is none.
  std::string RuleText(const std::string& account, int64_t id) const;

  // The store's part of seeds and of the state file (service_state.h).
  // Seeds: "rules", "access_points", "generate_rules" and "account"; seeded rules belong to
  // the state's default organisation unless they name one. State file:
  // "next_rule_id", "rules" and "access_points".
  bool CheckSeed(const Json& seed, std::string* error) const;
  bool ApplySeed(const Json& seed, const ServiceState& state, std::string* error);
  std::string StateMembers() const;
  bool LoadState(const Json& state, std::string* error);

 private:
  std::string Timestamp() const;
  // Fills the members the service owns and stores the rule under `id`.
  void Store(const std::string& account, int64_t id, Json record, int64_t org_id,
             std::string deps_text, std::string resources_text);
  const StoredRule* Find(const std::string& account, int64_t id) const;
  // A seed's rule item; see ApplySeed.
  bool AddSeededRule(const Json& item, int64_t default_org_id, std::string* error);

  Clock now_;
  int64_t next_id_ = 1;
  std::map<std::string, RuleMap> rules_;
  struct CachedListing {
    std::shared_ptr<std::string> text;
    bool valid = false;
  };
  std::map<std::string, CachedListing> listing_cache_;
  Json access_points_ = Json::array();
};

// Checks that a rule record carries the members that the listing exposes
// with the right JSON types; returns an empty string or the complaint.
std::string CheckRuleMembers(const Json& rule);

}  // namespace standin

#endif  // STANDIN_RULE_STORE_H_
