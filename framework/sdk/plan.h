// Planning helpers of the provider service: defaults, the planned state of
// a resource change, and the clean-up of values before they are returned.
//
// Values are objects of a Block's implied type. Thread-safety: pure
// functions.
#ifndef FRAMEWORK_SDK_PLAN_H_
#define FRAMEWORK_SDK_PLAN_H_

#include <vector>

#include "framework/sdk/diagnostics.h"
#include "framework/sdk/schema.h"
#include "framework/values/value.h"

namespace framework {

// Fills the default of every attribute that is null in `config` and has
// one, also inside nested blocks that are present. An attribute set to ""
// (or any other value) keeps its value.
Value ApplyDefaults(const Value& config, const Block& block);

// The planned state of a create (`prior` null) or update. `proposed` must
// not be null (a destroy is planned as null by the caller).
//   - attributes the configuration sets keep their proposed value;
//   - null ones take their default when they have one;
//   - null ones whose prior value is their type's zero value keep that
//     prior value, so that a state holding "" / 0 / false / empty does not
//     plan a change to null on every run;
//   - computed ones not set by the configuration are unknown on create
//     and keep their prior value on update.
Value PlanChange(const Block& block, const Value& prior, const Value& proposed,
                 const Value& config);

// The paths of the attributes marked RequiresReplace whose planned value
// differs from the prior one; Terraform plans such a change as a destroy
// and a create. None for a create or a destroy (`prior` or `planned` null).
//   - A top-level attribute, or one in a list of blocks (a single block
//     included) at an index that both values hold, is named by its own path
//     ("zone", "placement.0.zone"); an unknown planned value differs.
//   - A list of blocks whose added or removed items hold a marked attribute
//     that is not null is named as a whole ("placement").
//   - A path step names an attribute, a list index or a map key, never a set
//     element, so a set of blocks is named as a whole ("volume") when its
//     items, reduced to their marked attributes, differ as sets: a change of
//     an unmarked attribute of an item alone does not count.
std::vector<AttributePath> RequiresReplacePaths(const Block& block, const Value& prior,
                                                const Value& planned);

// Prepares a state for Terraform: nested block collections that are null
// become empty, and when `null_unknowns` is set every unknown becomes null
// (Terraform accepts no unknowns after apply or read).
void FinishState(Value* state, const Block& block, bool null_unknowns);

}  // namespace framework

#endif  // FRAMEWORK_SDK_PLAN_H_
