/*
 * Turns the JSON form of a Terraform plan into a sorted list of short change texts.
 * PlannedChanges() sorts each resource's actions to classify it, and for updates and replacements
 * asks ChangedAttributes() which top-level names differ. Lookups go through MemberOrNull(), so an
 * absent member reads as JSON null and the code needs no separate branches for it. Output changes
 * are added last, and the final sort merges them with the resources.
 */
#include "pkg/tf/acceptance/plan_changes.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

namespace tf::acceptance {
namespace {

using nlohmann::json;

// Unknown markers can sit at any depth: {"rule": [{"q": true}]} makes the whole `rule` unknown,
// while [false] does not.
bool AnyTrue(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_array() || value.is_object()) {
    for (const json& item : value) {
      if (AnyTrue(item)) return true;
    }
  }
  return false;
}

const json& MemberOrNull(const json& object, const std::string& name) {
  // Static, so that the returned reference stays valid after the call and lookups can be chained.
  // A found member is a reference into `object`, which must outlive it.
  static const json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(name);
  return it == object.end() ? kNull : *it;
}

// Top-level names whose value differs between before and after, or is
// unknown after.
std::vector<std::string> ChangedAttributes(const json& change) {
  const json& before = MemberOrNull(change, "before");
  const json& after = MemberOrNull(change, "after");
  const json& unknown = MemberOrNull(change, "after_unknown");
  // Names come from all three sides, since an attribute may exist only before, only after or only
  // as unknown. The set removes repeats.
  std::set<std::string> names;
  for (const json* side : {&before, &after, &unknown}) {
    if (side->is_object()) {
      for (const auto& [name, value] : side->items()) names.insert(name);
    }
  }
  std::vector<std::string> out;
  for (const std::string& name : names) {
    // A missing member equals an explicit null, so {"a": null} before and no `a` after is no
    // change. Unknown values are tested first because "after" simply omits them.
    if (AnyTrue(MemberOrNull(unknown, name)) ||
        MemberOrNull(before, name) != MemberOrNull(after, name)) {
      out.push_back(name);
    }
  }
  return out;
}

}  // namespace

base::StatusOr<std::vector<std::string>> PlannedChanges(std::string_view plan_json) {
  json plan = json::parse(plan_json, nullptr, /*allow_exceptions=*/false);
  if (!plan.is_object()) {
    return base::Status::Error("`terraform show -json` of the plan printed no JSON object: " +
                               std::string(plan_json.substr(0, 200)));
  }
  std::vector<std::string> out;
  const json& resources = MemberOrNull(plan, "resource_changes");
  if (resources.is_array()) {
    for (const json& resource : resources) {
      std::string address = resource.value("address", "?");
      const json& change = MemberOrNull(resource, "change");
      std::vector<std::string> actions;
      const json& listed = MemberOrNull(change, "actions");
      if (listed.is_array()) {
        for (const json& action : listed) {
          if (action.is_string()) actions.push_back(action.get<std::string>());
        }
      }
      // Terraform lists a replacement as delete then create or the reverse, depending on which
      // runs first. Sorting makes both equal to the one pair compared below.
      std::sort(actions.begin(), actions.end());
      if (actions.empty() || actions == std::vector<std::string>{"no-op"}) continue;
      if (actions == std::vector<std::string>{"update"}) {
        std::vector<std::string> changed = ChangedAttributes(change);
        // Without this line an update that changes no visible value would vanish from the list and
        // the plan would look empty.
        if (changed.empty()) out.push_back(address + ": update");
        for (const std::string& name : changed) out.push_back(address + "." + name);
      } else if (actions == std::vector<std::string>{"create", "delete"}) {
        out.push_back(address + ": replace");
        for (const std::string& name : ChangedAttributes(change)) {
          out.push_back(address + "." + name);
        }
      } else {
        std::string joined;
        for (const std::string& action : actions) joined += (joined.empty() ? "" : "+") + action;
        out.push_back(address + ": " + joined);
      }
    }
  }
  const json& outputs = MemberOrNull(plan, "output_changes");
  if (outputs.is_object()) {
    for (const auto& [name, output] : outputs.items()) {
      const json& actions = MemberOrNull(output, "actions");
      if (actions.is_array() && !(actions.size() == 1 && actions[0] == "no-op")) {
        out.push_back("output." + name);
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tf::acceptance
