// Compute groups: orgs/{org}/spotgroups, ids "cg-N", and what the service
// adds to a group on every save.

#include <memory>
#include <string>
#include <utility>

#include "standin/entity.h"

namespace standin {

namespace {

// What the service adds to an AWS group (one whose machine configuration
// carries a provider configuration text) on every save: the provider's name
// when none was sent, tags of its own and AWS's on the machines, and the
// names of the security groups in the stored settings. The provider must
// read such a group back without seeing a change.
void AddServiceOwnedSettings(const std::string& id, Json* group) {
  auto machine = group->find("machine_config");
  if (machine == group->end() || !machine->is_object()) return;
  if (IsEmptyString(*machine, "provider_config")) return;
  // Copied out: adding members below moves those of an ordered object.
  const std::string settings_text = (*machine)["provider_config"].get<std::string>();
  if (IsEmptyString(*machine, "cloud_provider_name")) (*machine)["cloud_provider_name"] = "AWS";
  Json& tags = (*machine)["tags"];
  if (tags.is_null()) tags = Json::object();
  if (tags.is_object()) {
    tags["brisklark:compute-group-id"] = id;
    tags["aws:autoscaling:groupName"] = "brisklark-" + id;
  }
  Json settings = Json::parse(settings_text, nullptr, false);
  if (!settings.is_object()) return;
  auto security_groups = settings.find("security_groups");
  if (security_groups == settings.end() || !security_groups->is_array()) return;
  for (Json& sg : *security_groups) {
    if (sg.is_object() && sg.contains("id") && sg["id"].is_string() && IsEmptyString(sg, "name")) {
      std::string name = "name-of-" + sg["id"].get<std::string>();
      sg["name"] = std::move(name);
    }
  }
  (*machine)["provider_config"] = DumpJson(settings);
}

}  // namespace

std::unique_ptr<Entity> MakeComputeGroups(const Clock& now) {
  using Declaration = EntityDeclaration;
  return MakeDeclaredEntity(
      {.name = "compute group",
       .scope_word = "organisation",
       .collection = "orgs/{scope}/spotgroups",
       .id_kind = Declaration::IdKind::kPrefixedNumber,
       .id_prefix = "cg-",
       .body_member = "spot_group",
       .not_found_status = 400,
       .not_found = "Invalid ComputeGroup id: {id}",
       .seed_member = "compute_groups",
       .seed_scope_member = "org_id",
       .default_scope = Declaration::DefaultScope::kDefaultOrganisation,
       .counter_member = "next_group_number",
       .state_member = "compute_groups",
       .state_scope_key = "org",
       .state_record_key = "group",
       .on_create =
           [](const SaveContext& save, Json* group) {
             if (IsEmptyString(*group, "org_id")) (*group)["org_id"] = save.scope;
             (*group)["created_by"] = kStandinUserId;
             (*group)["created_at"] = save.now;
             (*group)["updated_at"] = save.now;
             Json state = Json::object();
             state["id"] = save.number;
             state["spot_group_id"] = save.id;
             state["state"] = "ACTIVE";
             state["created_at"] = save.now;
             (*group)["current_state"] = std::move(state);
           },
       .on_replace =
           [](const SaveContext& save, const Json& previous, Json* group) {
             for (const char* owned : {"created_by", "created_at", "current_state"}) {
               (*group)[owned] = MemberOr(previous, owned, nullptr);
             }
             if (IsEmptyString(*group, "org_id")) (*group)["org_id"] = save.scope;
             (*group)["updated_at"] = save.now;
           },
       .on_every_save = [](const SaveContext& save,
                           Json* group) { AddServiceOwnedSettings(save.id, group); },
       .on_seed =
           [](const SaveContext& save, Json* group) {
             (*group)["org_id"] = save.scope;
             for (const char* stamp : {"created_at", "updated_at"}) {
               if (IsUnsetTime(MemberOr(*group, stamp, nullptr))) (*group)[stamp] = save.now;
             }
             if (!group->contains("created_by")) (*group)["created_by"] = kStandinUserId;
           }},
      now);
}

}  // namespace standin
