// The marlock-rvo_slumberwatch_rule resource type: its schema, its four
// operations and its import by the rule's number. The operations are thin: each makes a
// RuleController for the call and hands the work to it. A rule the service no longer has fails the
// refresh ("Rule not found") rather than dropping it from state.
#ifndef PKG_TF_SLUMBERWATCH_RULE_RULE_RESOURCE_H_
#define PKG_TF_SLUMBERWATCH_RULE_RULE_RESOURCE_H_

#include "framework/sdk/provider.h"

namespace tf {

// The resource definition, with a fresh schema on every call. No time-outs
// of its own, schema version 0.
framework::Resource RuleResource();

// The resource type's attributes (without the framework's `id`), fresh on
// every call; the rule data source derives its own from them.
framework::Block RuleSchema();

}  // namespace tf

#endif  // PKG_TF_SLUMBERWATCH_RULE_RULE_RESOURCE_H_
