// The state file's format: the whole state as one JSON document,
// {"next_rule_id", "next_group_number", "rules": [{"account", "org_id",
// "service", "deps", "resources"}], "compute_groups": [{"org", "group"}],
// "access_points", "orgs"}. GET /_standin/state answers the same text.
//
// Works on stores that the caller owns and serialises.

#ifndef STANDIN_STATE_FILE_H_
#define STANDIN_STATE_FILE_H_

#include <string>

#include "standin/api_result.h"
#include "standin/compute_group_store.h"
#include "standin/rule_store.h"

namespace standin {

std::string StateFileText(const RuleStore& rules, const ComputeGroupStore& groups);

// Fills freshly made stores from a state file's document. On failure it
// fills `error` ("state: ...") and leaves the stores half filled, for the
// caller to drop.
bool LoadStateFile(const Json& state, RuleStore* rules, ComputeGroupStore* groups,
                   std::string* error);

}  // namespace standin

#endif  // STANDIN_STATE_FILE_H_
