// The stand-in's rules: per account, each with its dependency list and its
// machines, the listing of each account, and the access points that rules
// route through. Rule ids are unique across accounts and never handed out
// twice, not even after a delete.
//
// A registered entity (standin/entities/registered.cc) that implements
// Entity itself rather than through a declaration: its save and fetch carry
// the dependency list beside the record, its save checks member types, and
// it has routes of its own (the listing, lookup by name, machines, access
// points); README.md lists them. The header is for tests and the server's
// rule methods (AddRule, GenerateRules, RuleJSON), which ServiceState::rules()
// reaches.
//
// Not thread-safe: ServiceState's owner serialises every call.

#ifndef STANDIN_ENTITIES_RULE_STORE_H_
#define STANDIN_ENTITIES_RULE_STORE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "standin/api_result.h"
#include "standin/entity.h"
#include "standin/record_members.h"

namespace standin {

class ServiceState;

class RuleStore : public Entity {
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

  // "rule", in "account"; ids are the rule numbers as text.
  const std::string& name() const override;
  const std::string& scope_word() const override;
  // accounts/{account}/slumberwatch/rules (with its lookup by name and its
  // machines) and accounts/{account}/slumberwatch/loadbalancers/all.
  bool Route(const ApiRequest& request, const ServiceState& state, ApiResult* result) override;
  std::string RecordText(const std::string& account, const std::string& id) const override;
  std::vector<ObjectRef> Objects() const override;
  // Saves the record with the rule's dependency list as stored.
  ApiResult Replace(const std::string& account, const Json& record,
                    const ServiceState& state) override;
  ApiResult Remove(const std::string& account, const std::string& id) override;
  Json SampleSeed() const override;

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
  bool CheckSeed(const Json& seed, std::string* error) const override;
  bool ApplySeed(const Json& seed, const ServiceState& state, std::string* error) override;
  std::string StateMembers() const override;
  bool LoadState(const Json& state, std::string* error) override;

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

  // An empty account segment vanishes when clients clean their paths, so the
  // account part is optional.
  std::regex rules_path_{"^/accounts/(?:(.*)/)?slumberwatch/rules(?:/([^/]+)(/resources)?)?/?$"};
  std::regex access_points_path_{"^/accounts/(?:(.*)/)?slumberwatch/loadbalancers/all/?$"};
};

// Checks that a rule record carries the members that the listing exposes
// with the right JSON types; returns an empty string or the complaint.
std::string CheckRuleMembers(const Json& rule);

}  // namespace standin

#endif  // STANDIN_ENTITIES_RULE_STORE_H_
