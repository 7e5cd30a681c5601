#include "standin/seed.h"

#include <cstdint>
#include <set>

#include "standin/record_members.h"

namespace standin {

namespace {

bool CheckSeed(const Json& seed, const RuleStore& stored_rules, std::string* error) {
  if (!seed.is_object()) {
    *error = "a seed must be a JSON object";
    return false;
  }
  for (const char* key : {"access_points", "orgs", "rules", "compute_groups"}) {
    auto it = seed.find(key);
    if (it == seed.end() || it->is_null()) continue;
    if (!it->is_array()) {
      *error = std::string("seed member \"") + key + "\" must be a list";
      return false;
    }
    for (const Json& item : *it) {
      if (!item.is_object()) {
        *error = std::string("items of seed member \"") + key + "\" must be objects";
        return false;
      }
    }
  }
  auto generate = seed.find("generate_rules");
  if (generate != seed.end() && (!generate->is_number_integer() || generate->get<int64_t>() < 0)) {
    *error = "seed member \"generate_rules\" must be a non-negative integer";
    return false;
  }
  auto account_value = seed.find("account");
  if (account_value != seed.end() && !account_value->is_string()) {
    *error = "seed member \"account\" must be a string";
    return false;
  }
  auto rules = seed.find("rules");
  if (rules == seed.end() || !rules->is_array()) return true;
  std::set<int64_t> seeded_ids;
  for (const Json& item : *rules) {
    const Json& rule = item.contains("service") ? item["service"] : item;
    if (std::string problem = CheckRuleMembers(rule); !problem.empty()) {
      *error = "seed rule: " + problem;
      return false;
    }
    for (const char* list : {"deps", "resources"}) {
      Json value = MemberOr(item, list, nullptr);
      if (!value.is_null() && !value.is_array()) {
        *error = std::string("seed rule: \"") + list + "\" must be a list";
        return false;
      }
    }
    int64_t id = MemberOr(rule, "id", 0).get<int64_t>();
    if (id <= 0) continue;
    bool taken = !seeded_ids.insert(id).second;
    taken = taken || stored_rules.IdTaken(id);
    if (taken) {
      *error = "seed rule: a rule with id " + std::to_string(id) + " exists already";
      return false;
    }
  }
  return true;
}

// A rule item is {"account", "org_id", "service", "deps", "resources"} or
// the bare rule record with "account", "org_id" and "resources" beside its
// members; the account then defaults to the record's account_identifier.
bool AddSeededRule(const Json& item, RuleStore* rules, int64_t default_org_id, std::string* error) {
  bool wrapped = item.contains("service");
  const Json& rule = wrapped ? item["service"] : item;
  std::string account = "";
  if (auto a = item.find("account"); a != item.end() && a->is_string()) {
    account = a->get<std::string>();
  } else if (auto r = rule.find("account_identifier"); r != rule.end() && r->is_string()) {
    account = r->get<std::string>();
  }
  Json org = MemberOr(item, "org_id", default_org_id);
  int64_t org_id = org.is_number_integer() ? org.get<int64_t>() : default_org_id;
  Json deps = wrapped ? MemberOr(item, "deps", nullptr) : Json(nullptr);
  Json resources = MemberOr(item, "resources", nullptr);
  Json bare_rule = rule;
  if (!wrapped) {
    for (const char* extra : {"account", "org_id", "resources"}) {
      bare_rule.erase(extra);
    }
  }
  if (rules->Add(account, bare_rule, org_id, deps, resources, error) < 0) {
    *error = "seed rule: " + *error;
    return false;
  }
  return true;
}

}  // namespace

bool ApplySeed(const Json& seed, RuleStore* rules, ComputeGroupStore* groups, std::string* error) {
  if (!CheckSeed(seed, *rules, error)) return false;

  if (auto it = seed.find("access_points"); it != seed.end() && it->is_array()) {
    rules->set_access_points(*it);
  }
  if (auto it = seed.find("orgs"); it != seed.end() && it->is_array()) {
    groups->set_orgs(*it);
  }
  if (auto it = seed.find("rules"); it != seed.end() && it->is_array()) {
    for (const Json& item : *it) {
      if (!AddSeededRule(item, rules, groups->DefaultOrgId(), error)) return false;
    }
  }
  if (auto it = seed.find("compute_groups"); it != seed.end() && it->is_array()) {
    for (const Json& item : *it) {
      std::string org = IdText(MemberOr(item, "org_id", nullptr));
      if (org.empty()) org = std::to_string(groups->DefaultOrgId());
      groups->Add(org, item);
    }
  }
  if (auto generate = seed.find("generate_rules"); generate != seed.end()) {
    auto account = seed.find("account");
    rules->Generate(account == seed.end() ? "" : account->get<std::string>(),
                    generate->get<int64_t>(), groups->DefaultOrgId());
  }
  return true;
}

}  // namespace standin
