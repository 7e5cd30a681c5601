#include "standin/state_file.h"

#include <cstdint>

#include "standin/record_members.h"

namespace standin {

std::string StateFileText(const RuleStore& rules, const ComputeGroupStore& groups) {
  // Assembled from the stored texts rather than through a JSON tree: the
  // state file is rewritten after every change, with possibly many rules.
  std::string text = "{\"next_rule_id\":" + std::to_string(rules.next_id()) +
                     ",\"next_group_number\":" + std::to_string(groups.next_number()) +
                     ",\"rules\":[";
  bool first = true;
  for (const auto& [account, account_rules] : rules.accounts()) {
    const std::string account_text = DumpJson(Json(account));
    for (const auto& [id, rule] : account_rules) {
      if (!first) text += ',';
      first = false;
      text += "{\"account\":" + account_text + ",\"org_id\":" + std::to_string(rule.org_id) +
              ",\"service\":" + rule.record_text + ",\"deps\":" + rule.deps_text +
              ",\"resources\":" + rule.resources_text + "}";
    }
  }
  text += "],\"compute_groups\":[";
  first = true;
  for (const auto& [org, org_groups] : groups.groups()) {
    const std::string org_text = DumpJson(Json(org));
    for (const auto& [id, group_text] : org_groups) {
      if (!first) text += ',';
      first = false;
      text += "{\"org\":" + org_text + ",\"group\":" + group_text + "}";
    }
  }
  text += "],\"access_points\":" + DumpJson(rules.access_points()) +
          ",\"orgs\":" + DumpJson(groups.orgs()) + "}";
  return text;
}

bool LoadStateFile(const Json& state, RuleStore* rules, ComputeGroupStore* groups,
                   std::string* error) {
  auto fail = [&](std::string message) {
    *error = "state: " + message;
    return false;
  };
  if (!state.is_object()) return fail("not a JSON object");
  for (const char* key : {"rules", "compute_groups", "access_points", "orgs"}) {
    if (!state.contains(key) || !state[key].is_array()) {
      return fail(std::string("member \"") + key + "\" must be a list");
    }
  }
  rules->set_access_points(state["access_points"]);
  groups->set_orgs(state["orgs"]);
  for (const Json& item : state["rules"]) {
    if (!item.is_object() || !item.contains("service") ||
        !MemberOr(item, "account", nullptr).is_string() ||
        !MemberOr(item, "org_id", nullptr).is_number_integer()) {
      return fail("malformed rule entry");
    }
    if (rules->Add(item["account"].get<std::string>(), item["service"],
                   item["org_id"].get<int64_t>(), MemberOr(item, "deps", nullptr),
                   MemberOr(item, "resources", nullptr), error) < 0) {
      return fail(*error);
    }
  }
  for (const Json& item : state["compute_groups"]) {
    if (!item.is_object() || !MemberOr(item, "org", nullptr).is_string() ||
        !MemberOr(item, "group", nullptr).is_object() ||
        !MemberOr(item["group"], "id", nullptr).is_string()) {
      return fail("malformed compute group entry");
    }
    groups->Put(item["org"].get<std::string>(), item["group"]["id"].get<std::string>(),
                DumpJson(item["group"]));
  }
  Json next_rule = MemberOr(state, "next_rule_id", 1);
  Json next_group = MemberOr(state, "next_group_number", 1);
  if (!next_rule.is_number_integer() || !next_group.is_number_integer()) {
    return fail("malformed id counters");
  }
  // Never hand out an id again, even one whose rule was deleted.
  rules->ReserveIdsBelow(next_rule.get<int64_t>());
  groups->set_next_number(next_group.get<int64_t>());
  return true;
}

}  // namespace standin
