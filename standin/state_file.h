// The state file's format: the whole state as one JSON document whose
// members the parts of the bundle write and read, each its own
// (service_state.h): {"orgs", "next_group_number", "compute_groups":
// [{"org", "group"}], "next_rule_id", "rules": [{"account", "org_id",
// "service", "deps", "resources"}], "access_points"}, and those of any kind
// registered since (entity.h). GET /_standin/state answers the same text.
//
// A member that a file lacks leaves its part as freshly made, so files
// written before a kind or a member existed still load.
//
// Works on a state that the caller owns and serialises.

#ifndef STANDIN_STATE_FILE_H_
#define STANDIN_STATE_FILE_H_

#include <string>

#include "standin/api_result.h"

namespace standin {

class ServiceState;

std::string StateFileText(const ServiceState& state);

// Fills a freshly made state from a state file's document. On failure it
// fills `error` ("state: ...") and leaves the state half filled, for the
// caller to drop.
bool LoadStateFile(const Json& document, ServiceState* state, std::string* error);

}  // namespace standin

#endif  // STANDIN_STATE_FILE_H_
