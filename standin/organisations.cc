/*
 * Holds the organisations as one JSON array, which is listed as it stands and replaced as a whole
 * by a seed or a state file. Records whose seed names no scope may take the first entry's id.
 */
#include "standin/organisations.h"

namespace standin {

Organisations::Organisations(const Clock& now) {
  Json org = Json::object();
  org["id"] = 1;
  org["name"] = "Default";
  org["logo_url"] = "";
  org["created_by"] = kStandinUserId;
  org["created_at"] = FormatRfc3339(now());
  org["updated_at"] = FormatRfc3339(now());
  orgs_ = Json::array({org});
}

bool Organisations::Route(const ApiRequest& request, const ServiceState&, ApiResult* result) {
  if (request.path != "/orgs" && request.path != "/orgs/") return false;
  // Other methods leave the result untouched, yet the path still counts as handled.
  if (request.is_get()) *result = ApiResult::Ok(DumpJson(orgs_));
  return true;
}

// Falls back to 1 when the list is empty or its first entry has no integer id.
int64_t Organisations::DefaultOrgId() const {
  if (!orgs_.empty() && orgs_[0].is_object()) {
    auto it = orgs_[0].find("id");
    if (it != orgs_[0].end() && it->is_number_integer()) {
      return it->get<int64_t>();
    }
  }
  return 1;
}

bool Organisations::CheckSeed(const Json& seed, std::string* error) const {
  ObjectList(seed, "orgs", "seed member", error);
  return error->empty();
}

bool Organisations::ApplySeed(const Json& seed, const ServiceState&, std::string* error) {
  // Without a list to apply, the current organisations stay.
  if (const Json* orgs = ObjectList(seed, "orgs", "seed member", error)) orgs_ = *orgs;
  return error->empty();
}

std::string Organisations::StateMembers() const { return "\"orgs\":" + DumpJson(orgs_); }

bool Organisations::LoadState(const Json& document, std::string* error) {
  if (const Json* orgs = ObjectList(document, "orgs", "member", error)) orgs_ = *orgs;
  return error->empty();
}

}  // namespace standin
