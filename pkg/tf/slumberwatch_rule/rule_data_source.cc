/*
 * Builds the data source from the resource type's own attributes, so a lookup can show what the
 * resource holds. NewDataSource pairs the derived schema with ReadRuleLookup, and CheckRuleLookup
 * is attached as the validation. The read depends on that check: it tests `id` alone and takes
 * `name` as given when `id` is null. A name is first turned into a number, after which both
 * lookups share one ReadComplete.
 */
#include "pkg/tf/slumberwatch_rule/rule_data_source.h"

#include <memory>
#include <string>
#include <utility>

#include "framework/sdk/schema.h"
#include "pkg/tf/operation.h"
#include "pkg/tf/slumberwatch_rule/rule_controller.h"
#include "pkg/tf/slumberwatch_rule/rule_resource.h"

namespace tf {
namespace {

using framework::Block;
using framework::Schema;

Block RuleLookupSchema(const Block& rule_schema) {
  Block block = framework::ComputedOnly(rule_schema);
  // The health check's `disabled` lives in the resource's state only.
  const Schema* health = block.Find("health");
  // Edits a copy of the attributes and puts it in a new Block, because the element block is held
  // through a pointer to const and may be shared with the resource type's schema.
  Block::Attributes checks = health->element_block->attributes();
  checks.erase("disabled");
  Schema without = *health;
  without.element_block = std::make_shared<const Block>(std::move(checks));
  block.Add("health", std::move(without));

  // Optional lets the configuration set either one; Computed lets the read fill in the one left
  // out.
  block.Add("id", Schema::Int().Optional().Computed().Description(
                      "The rule's number. Exactly one of `id` and `name` must be set; with "
                      "`name`, the number of the rule found."));
  block.Add("name", Schema::String().Optional().Computed().Description(
                        "The rule's name. Exactly one of `id` and `name` must be set; the "
                        "service is asked for the rule of that name."));
  return block;
}

base::Status ReadRuleLookup(const framework::Context& ctx, framework::ResourceData& d,
                            const ProviderConfig& c) {
  RuleController controller(c, ctx);
  int64_t id = 0;
  if (!d.IsNull("id")) {
    id = d.Int("id");
  } else {
    auto found = controller.FindRuleNumber(d.String("name"));
    if (!found.ok()) return found.status();
    id = *found;
    // The number is this data source's own attribute, not the framework's
    // ID, so it is written like the others.
    (void)d.Set("id", framework::Value::Int(id));
  }
  if (base::Status read = controller.ReadComplete(id, d); !read.ok()) return read;
  WriteEmptyBlocksWhereNull(d);
  return base::Status::Ok();
}

}  // namespace

framework::Diagnostics CheckRuleLookup(framework::ResourceData& config) {
  // Null is the only thing tested, so `id = 0` or `name = ""` counts as set here.
  const bool by_id = !config.Raw("id").is_null();
  const bool by_name = !config.Raw("name").is_null();
  framework::Diagnostics diags;
  if (by_id && by_name) {
    diags.AddError(
        "only one of \"id\" and \"name\" may be set: the rule is looked up by its "
        "number or by its name");
  } else if (!by_id && !by_name) {
    diags.AddError("one of \"id\" and \"name\" must be set: the rule's number or its name");
  }
  return diags;
}

framework::DataSource RuleDataSource(const framework::Block& rule_schema) {
  framework::DataSource source = NewDataSource(RuleLookupSchema(rule_schema), ReadRuleLookup);
  source.description =
      "One existing slumberwatch rule, looked up by its number or by its name, with everything "
      "the service holds about it.";
  source.validate = CheckRuleLookup;
  return source;
}

framework::DataSource RuleDataSource() { return RuleDataSource(RuleSchema()); }

}  // namespace tf
