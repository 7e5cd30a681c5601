// Planning helpers of the provider service: defaults, the planned state of
// a resource change, and the clean-up of values before they are returned.
//
// Values are objects of a Block's implied type. Thread-safety: pure
// functions.
#ifndef FRAMEWORK_SDK_PLAN_H_
#define FRAMEWORK_SDK_PLAN_H_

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

// Prepares a state for Terraform: nested block collections that are null
// become empty, and when `null_unknowns` is set every unknown becomes null
// (Terraform accepts no unknowns after apply or read).
void FinishState(Value* state, const Block& block, bool null_unknowns);

}  // namespace framework

#endif  // FRAMEWORK_SDK_PLAN_H_
