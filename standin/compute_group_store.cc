/*
 * Keeps the organisations and their compute groups in memory and answers the requests on them.
 * Each group is stored as JSON text under its organisation and ID: Save parses the old text to
 * carry over the members the service owns, and Get returns the text as it stands. New IDs come
 * from next_number_, one counter for all organisations. StateMembers writes that counter, the
 * groups and the organisations as text, and LoadState takes them back, so numbering goes on where
 * it stopped.
 */
#include "standin/compute_group_store.h"

#include <utility>

namespace standin {

namespace {

constexpr char kInvalidGroupId[] = "Invalid ComputeGroup id: ";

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
  // operator[] adds a null member when there are no tags yet, which then becomes an object; tags
  // of another type stay as sent. The reference is taken after cloud_provider_name is set, since
  // adding a member to *machine could invalidate it.
  Json& tags = (*machine)["tags"];
  if (tags.is_null()) tags = Json::object();
  if (tags.is_object()) {
    tags["brisklark:compute-group-id"] = id;
    tags["aws:autoscaling:groupName"] = "brisklark-" + id;
  }
  // With exceptions off, text that does not parse gives a discarded value, which is no object, so
  // the settings stay as sent; the tags above are added all the same.
  Json settings = Json::parse(settings_text, nullptr, false);
  if (!settings.is_object()) return;
  auto security_groups = settings.find("security_groups");
  if (security_groups == settings.end() || !security_groups->is_array()) return;
  for (Json& sg : *security_groups) {
    if (sg.is_object() && sg.contains("id") && sg["id"].is_string() && IsEmptyString(sg, "name")) {
      // Built in full before sg["name"] adds a member, which may move the ID being read. An ID
      // "sg-1" without a name gets "name-of-sg-1"; a name that was sent is kept.
      std::string name = "name-of-" + sg["id"].get<std::string>();
      sg["name"] = std::move(name);
    }
  }
  (*machine)["provider_config"] = DumpJson(settings);
}

}  // namespace

ComputeGroupStore::ComputeGroupStore(Clock now) : now_(std::move(now)) {
  Json org = Json::object();
  org["id"] = 1;
  org["name"] = "Default";
  org["logo_url"] = "";
  org["created_by"] = kStandinUserId;
  org["created_at"] = Timestamp();
  org["updated_at"] = Timestamp();
  orgs_ = Json::array({org});
}

std::string ComputeGroupStore::Timestamp() const { return FormatRfc3339(now_()); }

ApiResult ComputeGroupStore::Orgs() const { return ApiResult::Ok(DumpJson(orgs_)); }

// Seeds and state files can replace the organisations, so an empty list or a first ID that is not
// an integer falls back to 1, the ID the constructor gives.
int64_t ComputeGroupStore::DefaultOrgId() const {
  if (!orgs_.empty() && orgs_[0].is_object()) {
    auto it = orgs_[0].find("id");
    if (it != orgs_[0].end() && it->is_number_integer()) {
      return it->get<int64_t>();
    }
  }
  return 1;
}

// An empty or absent ID creates a group; any other ID must already exist in this organisation. An
// update replaces the whole record, so a member the client leaves out is lost unless it is filled
// in below.
ApiResult ComputeGroupStore::Save(const std::string& org, const Json& body) {
  if (!body.is_object()) {
    return ApiResult::Fail(400, "request body must be a JSON object");
  }
  auto group_it = body.find("spot_group");
  if (group_it == body.end() || !group_it->is_object()) {
    return ApiResult::Fail(400, "member \"spot_group\" must be a compute group object");
  }
  Json group = *group_it;
  Json id_value = MemberOr(group, "id", "");
  if (!id_value.is_string()) {
    return ApiResult::Fail(400, "compute group member \"id\" must be a string");
  }
  std::string id = id_value.get<std::string>();
  const std::string now = Timestamp();
  auto& org_groups = groups_[org];
  if (id.empty()) {
    // In a new store the first group gets number 1: its ID is "cg-1", and its current_state
    // carries the number 1 as "id" and "cg-1" as "spot_group_id".
    int64_t number = next_number_++;
    id = "cg-" + std::to_string(number);
    group["id"] = id;
    if (IsEmptyString(group, "org_id")) group["org_id"] = org;
    group["created_by"] = kStandinUserId;
    group["created_at"] = now;
    group["updated_at"] = now;
    Json state = Json::object();
    state["id"] = number;
    state["spot_group_id"] = id;
    state["state"] = "ACTIVE";
    state["created_at"] = now;
    group["current_state"] = state;
  } else {
    auto existing = org_groups.find(id);
    if (existing == org_groups.end()) {
      // The operator[] above may have just created this organisation's entry, so a failed save
      // removes it again. org_groups must not be used after the erase.
      if (org_groups.empty()) groups_.erase(org);
      return ApiResult::Fail(400, kInvalidGroupId + id);
    }
    // The stored text is our own encoding, so it parses.
    Json previous = Json::parse(existing->second);
    // Taken from the stored group whatever the client sent, so an update cannot change them; one
    // missing there becomes null.
    for (const char* owned : {"created_by", "created_at", "current_state"}) {
      group[owned] = MemberOr(previous, owned, nullptr);
    }
    if (IsEmptyString(group, "org_id")) group["org_id"] = org;
    group["updated_at"] = now;
  }
  // Comes after both branches because the tags need the final ID, which a new group has only by
  // now.
  AddServiceOwnedSettings(id, &group);
  std::string text = DumpJson(group);
  // The map takes a copy first, as the next line moves the text into the answer.
  org_groups[id] = text;
  return ApiResult::Ok(std::move(text), true);
}

ApiResult ComputeGroupStore::Get(const std::string& org, const std::string& id) const {
  std::string text = GroupText(org, id);
  // A stored group is an encoded object, at least "{}", so empty text can only mean that there is
  // none.
  if (text.empty()) return ApiResult::Fail(400, kInvalidGroupId + id);
  return ApiResult::Ok(std::move(text));
}

ApiResult ComputeGroupStore::Delete(const std::string& org, const std::string& id) {
  auto org_it = groups_.find(org);
  // erase returns how many entries it removed, so one condition covers an unknown organisation and
  // an unknown ID.
  if (org_it == groups_.end() || org_it->second.erase(id) == 0) {
    return ApiResult::Fail(400, kInvalidGroupId + id);
  }
  if (org_it->second.empty()) groups_.erase(org_it);
  return ApiResult::Ok("null", true);
}

std::string ComputeGroupStore::GroupText(const std::string& org, const std::string& id) const {
  auto org_it = groups_.find(org);
  if (org_it == groups_.end()) return "";
  auto it = org_it->second.find(id);
  return it == org_it->second.end() ? "" : it->second;
}

// The ID is written back as text, so the record agrees with its key, and a group already stored
// under it is replaced. The service's own tags and names are not added here; a seeded group gets
// them at its first save.
void ComputeGroupStore::Add(const std::string& org, Json group) {
  std::string id = IdText(MemberOr(group, "id", nullptr));
  if (id.empty()) id = "cg-" + std::to_string(next_number_++);
  group["id"] = id;
  group["org_id"] = org;
  for (const char* stamp : {"created_at", "updated_at"}) {
    if (IsUnsetTime(MemberOr(group, stamp, nullptr))) group[stamp] = Timestamp();
  }
  if (!group.contains("created_by")) group["created_by"] = kStandinUserId;
  groups_[org][id] = DumpJson(group);
}

// ObjectList is called just for the error it reports. `error` must be empty on entry, since any
// text in it counts as a failure.
bool ComputeGroupStore::CheckSeed(const Json& seed, std::string* error) const {
  for (const char* key : {"orgs", "compute_groups"}) {
    ObjectList(seed, key, "seed member", error);
    if (!error->empty()) return false;
  }
  return true;
}

// Expects a seed that CheckSeed has accepted, as errors are not looked at here. Groups are added
// to those already stored, while "orgs" replaces the whole list.
bool ComputeGroupStore::ApplySeed(const Json& seed, const ServiceState& /*state*/,
                                  std::string* error) {
  if (const Json* orgs = ObjectList(seed, "orgs", "seed member", error)) orgs_ = *orgs;
  if (const Json* groups = ObjectList(seed, "compute_groups", "seed member", error)) {
    for (const Json& item : *groups) {
      std::string org = IdText(MemberOr(item, "org_id", nullptr));
      // The seed's own organisations count, as they are in place already.
      if (org.empty()) org = std::to_string(DefaultOrgId());
      Add(org, item);
    }
  }
  return true;
}

std::string ComputeGroupStore::StateMembers() const {
  // Members without enclosing braces, for the caller to place in an object of its own. Group texts
  // are JSON already and go in unchanged; the organisation is a plain string, so it is encoded to
  // escape quotes.
  std::string text =
      "\"next_group_number\":" + std::to_string(next_number_) + ",\"compute_groups\":[";
  bool first = true;
  for (const auto& [org, org_groups] : groups_) {
    const std::string org_text = DumpJson(Json(org));
    for (const auto& [id, group_text] : org_groups) {
      if (!first) text += ',';
      first = false;
      text += "{\"org\":" + org_text + ",\"group\":" + group_text + "}";
    }
  }
  text += "],\"orgs\":" + DumpJson(orgs_);
  return text;
}

bool ComputeGroupStore::LoadState(const Json& state, std::string* error) {
  if (const Json* orgs = ObjectList(state, "orgs", "member", error)) orgs_ = *orgs;
  if (!error->empty()) return false;
  const Json* groups = ObjectList(state, "compute_groups", "member", error);
  if (!error->empty()) return false;
  if (groups != nullptr) {
    for (const Json& item : *groups) {
      // The order of the tests matters: item["group"] on a const object requires the member to
      // exist, which the second test has established by then.
      if (!MemberOr(item, "org", nullptr).is_string() ||
          !MemberOr(item, "group", nullptr).is_object() ||
          !MemberOr(item["group"], "id", nullptr).is_string()) {
        *error = "malformed compute group entry";
        return false;
      }
      // The key is the group's own ID, so the two cannot differ after a load.
      groups_[item["org"].get<std::string>()][item["group"]["id"].get<std::string>()] =
          DumpJson(item["group"]);
    }
  }
  // A state without the counter starts at 1, like a new store.
  Json next_number = MemberOr(state, "next_group_number", 1);
  if (!next_number.is_number_integer()) {
    *error = "malformed id counters";
    return false;
  }
  next_number_ = next_number.get<int64_t>();
  return true;
}

}  // namespace standin
