// The stand-in's organisations and the compute groups of each, with what the
// service adds to a group on every save.
//
// Not thread-safe: ServiceState's owner serialises every call.

#ifndef STANDIN_COMPUTE_GROUP_STORE_H_
#define STANDIN_COMPUTE_GROUP_STORE_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "standin/api_result.h"
#include "standin/record_members.h"

namespace standin {

class ServiceState;

class ComputeGroupStore {
 public:
  // org -> group id -> group JSON text
  using GroupsByOrg = std::map<std::string, std::map<std::string, std::string>>;

  // Starts with one organisation, id 1, "Default"; `now` stamps
  // created_at/updated_at members.
  explicit ComputeGroupStore(Clock now);

  // orgs
  ApiResult Orgs() const;
  // The first organisation's id; rules belong to it unless seeded otherwise.
  int64_t DefaultOrgId() const;

  // orgs/{org}/spotgroups
  ApiResult Save(const std::string& org, const Json& body);
  ApiResult Get(const std::string& org, const std::string& id) const;
  ApiResult Delete(const std::string& org, const std::string& id);
  // The stored group, or empty text when there is none.
  std::string GroupText(const std::string& org, const std::string& id) const;

  // The store's part of seeds and of the state file (service_state.h).
  // Seeds: "orgs" replaces the organisations, "compute_groups" adds groups
  // (to the default organisation unless they name one). State file:
  // "next_group_number", "compute_groups" and "orgs".
  bool CheckSeed(const Json& seed, std::string* error) const;
  bool ApplySeed(const Json& seed, const ServiceState& state, std::string* error);
  std::string StateMembers() const;
  bool LoadState(const Json& state, std::string* error);

 private:
  std::string Timestamp() const;
  // Stores a seeded group under `org`, keeping its id (or giving it a fresh
  // one) and filling a missing creator and time stamps.
  void Add(const std::string& org, Json group);

  Clock now_;
  int64_t next_number_ = 1;
  GroupsByOrg groups_;
  Json orgs_;
};

}  // namespace standin

#endif  // STANDIN_COMPUTE_GROUP_STORE_H_
