// The marlock-rvo_slumberwatch_rule resource type: its schema and its four
// operations. The operations are thin: each makes a RuleController for
// the call and hands the work to it.
#ifndef PKG_TF_SLUMBERWATCH_RULE_RULE_RESOURCE_H_
#define PKG_TF_SLUMBERWATCH_RULE_RULE_RESOURCE_H_

#include "base/status.h"
#include "framework/sdk/context.h"
#include "framework/sdk/provider.h"
#include "framework/sdk/resource_data.h"
#include "pkg/tf/provider_config.h"

namespace tf {

// The resource definition, with a fresh schema on every call. No importer,
// no time-outs of its own, schema version 0.
framework::Resource RuleResource();

// Posts the rule and sets the ID to the service's id. Update does the same
// with the stored id in the record.
base::Status CreateRule(const framework::Context& ctx, framework::ResourceData& d,
                        const ProviderConfig& c);
base::Status UpdateRule(const framework::Context& ctx, framework::ResourceData& d,
                        const ProviderConfig& c);
// Refreshes the state from the service. A rule the service no longer has
// fails the refresh ("Rule not found") rather than dropping it from state.
base::Status ReadRule(const framework::Context& ctx, framework::ResourceData& d,
                      const ProviderConfig& c);
base::Status DeleteRule(const framework::Context& ctx, framework::ResourceData& d,
                        const ProviderConfig& c);

}  // namespace tf

#endif  // PKG_TF_SLUMBERWATCH_RULE_RULE_RESOURCE_H_
