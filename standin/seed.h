// Seed documents, which fill the stand-in with records before a test or a
// benchmark: {"access_points": [...], "orgs": [...], "rules": [...],
// "compute_groups": [...], "generate_rules": N, "account": "..."}, every
// member optional. README.md describes them.
//
// Works on stores that the caller owns and serialises.

#ifndef STANDIN_SEED_H_
#define STANDIN_SEED_H_

#include <string>

#include "standin/api_result.h"
#include "standin/compute_group_store.h"
#include "standin/rule_store.h"

namespace standin {

// Checks the whole seed first, so that a bad one changes nothing and fills
// `error`. Lists of access points and organisations replace the current
// ones; rules and groups are added.
bool ApplySeed(const Json& seed, RuleStore* rules, ComputeGroupStore* groups, std::string* error);

}  // namespace standin

#endif  // STANDIN_SEED_H_
