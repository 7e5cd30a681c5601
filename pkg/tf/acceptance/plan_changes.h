// What a saved plan would change, read from `terraform show -json PLANFILE`,
// as short texts that a test can list and a failure message can show.
//
// Thread-safety: pure functions.
#ifndef PKG_TF_ACCEPTANCE_PLAN_CHANGES_H_
#define PKG_TF_ACCEPTANCE_PLAN_CHANGES_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace tf::acceptance {

// One item per change, sorted:
//   "ADDRESS: create", "ADDRESS: delete", "ADDRESS: read" (a data source
//   read deferred to apply), "ADDRESS: replace";
//   "ADDRESS.ATTR" for each top-level attribute or block that an update or
//   a replace changes (an unknown planned value counts as a change);
//   "ADDRESS: update" for an update that changes no attribute value (only
//   its sensitivity, say);
//   "output.NAME" for each changed root module output.
// Resources and outputs planned as unchanged give nothing.
base::StatusOr<std::vector<std::string>> PlannedChanges(std::string_view plan_json);

}  // namespace tf::acceptance

#endif  // PKG_TF_ACCEPTANCE_PLAN_CHANGES_H_
