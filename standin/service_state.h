// The stand-in's data as one bundle of stores: the organisations and their
// compute groups (compute_group_store.h) and the rules (rule_store.h).
// Seeding (seed.h) and the state file (state_file.h) go over every store of
// the bundle through ForEachStore, and each store reads and writes its own
// members of those documents. So a new store needs its own files, a place
// in this bundle (a member, ForEachStore, the operations the routes call)
// and its routes; seeds and state files need no change.
//
// What every store offers besides its operations:
//   bool CheckSeed(const Json& seed, std::string* error) const;
//     checks its members of a seed document; no store changes before every
//     store's check has passed.
//   bool ApplySeed(const Json& seed, const ServiceState& state,
//                  std::string* error);
//     applies them; `state` gives what it needs of the stores before it.
//   std::string StateMembers() const;
//     its members of the state file, "name":value pairs joined by commas.
//   bool LoadState(const Json& document, std::string* error);
//     fills the freshly made store from those members; one the document
//     lacks leaves the store as made (empty lists), so that state files
//     written before a store existed still load.
//
// Not thread-safe: the server serialises every call under its own lock.

#ifndef STANDIN_SERVICE_STATE_H_
#define STANDIN_SERVICE_STATE_H_

#include <cstdint>
#include <string>

#include "standin/api_result.h"
#include "standin/compute_group_store.h"
#include "standin/record_members.h"
#include "standin/rule_store.h"

namespace standin {

class ServiceState {
 public:
  // `now_unix_seconds` stamps created_at/updated_at members.
  explicit ServiceState(Clock now_unix_seconds);

  // accounts/{account}/slumberwatch/rules; see RuleStore.
  ApiResult SaveRule(const std::string& account, const Json& body);
  ApiResult GetRule(const std::string& account, int64_t id) const;
  ApiResult GetRuleByName(const std::string& account, const std::string& name) const;
  ApiResult ListRules(const std::string& account);
  ApiResult DeleteRule(const std::string& account, int64_t id);
  ApiResult RuleResources(const std::string& account, int64_t id) const;
  ApiResult AccessPoints() const;

  // orgs and orgs/{org}/spotgroups; see ComputeGroupStore.
  ApiResult Orgs() const;
  ApiResult SaveComputeGroup(const std::string& org, const Json& body);
  ApiResult GetComputeGroup(const std::string& org, const std::string& id) const;
  ApiResult DeleteComputeGroup(const std::string& org, const std::string& id);

  // Seeding; see seed.h.
  bool ApplySeed(const Json& seed, std::string* error);
  // Stores one rule record for `account`; returns its id or -1.
  int64_t AddRule(const std::string& account, const Json& rule, int64_t org_id, const Json& deps,
                  const Json& resources, std::string* error);
  void GenerateRules(const std::string& account, int64_t count);

  std::string RuleText(const std::string& account, int64_t id) const;
  // The first organisation's id; rules belong to it unless seeded otherwise.
  int64_t DefaultOrgId() const;
  std::string ComputeGroupText(const std::string& org, const std::string& id) const;

  // Every store in turn, as `visit(store)`. Order matters to seeds: the
  // organisations come before the rules that belong to them.
  template <typename Visit>
  void ForEachStore(Visit&& visit) {
    visit(groups_);
    visit(rules_);
  }
  template <typename Visit>
  void ForEachStore(Visit&& visit) const {
    visit(groups_);
    visit(rules_);
  }

  // Whole-state persistence in the state file's format; see state_file.h.
  std::string ToText() const;
  Json ToJson() const;
  // Replaces the whole state, or changes nothing and fills `error`.
  bool LoadJson(const Json& state, std::string* error);

 private:
  Clock now_;
  ComputeGroupStore groups_;
  RuleStore rules_;
};

}  // namespace standin

#endif  // STANDIN_SERVICE_STATE_H_
