// Seed documents, which fill the stand-in with records before a test or a
// benchmark: {"access_points": [...], "orgs": [...], "rules": [...],
// "compute_groups": [...], "generate_rules": N, "account": "..."}, every
// member optional, and the members of any kind registered since (entity.h).
// README.md describes them; each part of the bundle reads its own members
// (service_state.h).
//
// Works on a state that the caller owns and serialises.

#ifndef STANDIN_SEED_H_
#define STANDIN_SEED_H_

#include <string>

#include "standin/api_result.h"

namespace standin {

class ServiceState;

// Every part checks its members of the seed first, so that a bad one changes
// nothing and fills `error`. Lists of access points and organisations
// replace the current ones; rules and groups are added.
bool ApplySeed(const Json& seed, ServiceState* state, std::string* error);

}  // namespace standin

#endif  // STANDIN_SEED_H_
