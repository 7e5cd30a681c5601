// The stand-in's organisations: what `GET orgs` lists, and the default one
// that records belong to when a seed names none. They are part of every
// state (not a registered entity): other kinds' seeds depend on them.
//
// Not thread-safe: ServiceState's owner serialises every call.

#ifndef STANDIN_ORGANISATIONS_H_
#define STANDIN_ORGANISATIONS_H_

#include <cstdint>
#include <string>

#include "standin/api_result.h"
#include "standin/entity.h"
#include "standin/record_members.h"

namespace standin {

class Organisations {
 public:
  // Starts with one organisation, id 1, "Default"; `now` stamps it.
  explicit Organisations(const Clock& now);

  // GET orgs; false for any other path.
  bool Route(const ApiRequest& request, const ServiceState& state, ApiResult* result);
  // The first organisation's id.
  int64_t DefaultOrgId() const;

  // Seeds: "orgs" replaces the list. State file: "orgs".
  bool CheckSeed(const Json& seed, std::string* error) const;
  bool ApplySeed(const Json& seed, const ServiceState& state, std::string* error);
  std::string StateMembers() const;
  bool LoadState(const Json& document, std::string* error);

 private:
  Json orgs_;
};

}  // namespace standin

#endif  // STANDIN_ORGANISATIONS_H_
