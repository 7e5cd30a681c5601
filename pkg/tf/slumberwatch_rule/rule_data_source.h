// The marlock-rvo_slumberwatch_rule data source: one existing rule, named by
// its number (`id`) or by its name (`name`), exactly one of the two. It
// reads what an import of the resource type reads, `depends` included, into
// the resource type's attributes, all computed here (`health.disabled`, which
// the service does not keep, is left out). A lookup by name asks the service
// for the rule of that name, then reads it as by number.
#ifndef PKG_TF_SLUMBERWATCH_RULE_RULE_DATA_SOURCE_H_
#define PKG_TF_SLUMBERWATCH_RULE_RULE_DATA_SOURCE_H_

#include "framework/sdk/diagnostics.h"
#include "framework/sdk/provider.h"
#include "framework/sdk/resource_data.h"
#include "framework/sdk/schema.h"

namespace tf {

// A new definition of the data source, with fresh schema objects, derived
// from `rule_schema`, the resource type's attributes as RuleSchema() makes
// them: the provider hands over the block its resource type already holds.
framework::DataSource RuleDataSource(const framework::Block& rule_schema);
// The same from a RuleSchema() of its own.
framework::DataSource RuleDataSource();

// The check at validation: one error, about no attribute in particular,
// unless exactly one of `id` and `name` is given (a value not known yet
// counts as given).
framework::Diagnostics CheckRuleLookup(framework::ResourceData& config);

}  // namespace tf

#endif  // PKG_TF_SLUMBERWATCH_RULE_RULE_DATA_SOURCE_H_
