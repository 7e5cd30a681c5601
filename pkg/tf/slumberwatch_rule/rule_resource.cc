/*
 * Defines the rule resource in three layers: hooks that decide, on a refresh, whether the value in
 * state or the one read back is kept; the attribute tree those hooks are attached to; and the
 * functions that carry out create, read, update, delete and import. The hooks compare what two
 * values mean to the service rather than how they are written. The operations keep nothing between
 * calls: each builds a RuleController from the provider configuration and the context, and the
 * rule's data and ID travel in the ResourceData. RuleResource ties the layers together.
 */
#include "pkg/tf/slumberwatch_rule/rule_resource.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "framework/sdk/reconcile.h"
#include "framework/sdk/schema.h"
#include "pkg/tf/numeric_id.h"
#include "pkg/tf/operation.h"
#include "pkg/tf/slumberwatch_rule/rule_controller.h"

namespace tf {
namespace {

using framework::Block;
using framework::ReconcileFunc;
using framework::Schema;
using framework::Value;

// The equivalences below are what keeps a refresh from planning updates
// that change nothing: the service answers with a normalised form of what
// was sent, and the prior state's form is kept wherever the two mean the
// same rule. Anything else the service holds differently is a real change
// and is written as the service has it.

std::string_view Trimmed(std::string_view text) {
  // Just these six characters count as space; a no-break space, for one, is kept as text.
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t begin = text.find_first_not_of(kSpace);
  // Text of nothing but space has to leave here: with begin at npos, substr would throw.
  if (begin == std::string_view::npos) return {};
  // For "  vm " begin is 2 and the last non-space is 3, so 3 - 2 + 1 = 2 characters remain. The
  // result points into the argument's characters and is valid only while they live.
  return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

// A value of another kind reads as the shared empty string, so callers need no check first but
// cannot tell a missing string from an empty one. The reference points into v or at the static, so
// v has to outlive its use.
const std::string& StringOf(const Value& v) {
  static const std::string kEmpty;
  return v.kind() == Value::Kind::kString ? v.string_value() : kEmpty;
}

// An unknown value, or one that is no sequence, counts as empty too. Once this has returned false,
// elements()[0] may be read without a further check.
bool IsEmptyList(const Value& v) {
  return !v.is_known() || !v.is_sequence() || v.elements().empty();
}

// A missing name, or an object that is no known mapping, gives the shared default Value instead of
// failing, which lets the lookups below be nested inside StringOf and IsEmptyList. The reference
// points into the object or at the static.
const Value& Member(const Value& object, std::string_view name) {
  static const Value kNull;
  if (!object.is_known() || !object.is_mapping()) return kNull;
  const Value* v = object.Find(name);
  return v ? *v : kNull;
}

// A kind written with surrounding space, or left blank, is sent trimmed or
// as "instance".
bool SameKind(const Value& prior, const Value& next) {
  // Only the prior side is trimmed, as it may hold the text as configured: " clusters " in state
  // matches "clusters" read back. Case counts, so "Instance" and "instance" stay a difference.
  std::string_view was = Trimmed(StringOf(prior));
  const std::string& now = StringOf(next);
  return was == now || (was.empty() && now == "instance");
}

// An idle time of 0 is sent as 15.
bool SameIdleTime(const Value& prior, const Value& next) {
  // The kinds are tested first so that number_value is asked of numbers only, and a prior that is
  // no number is not taken for 0. The rule runs one way: 0 in state and 15 read back match, 15 in
  // state and 0 read back do not. Two equal numbers give false, which loses nothing, both being
  // the same value.
  return prior.kind() == Value::Kind::kNumber && next.kind() == Value::Kind::kNumber &&
         prior.number_value() == framework::Number() &&
         next.number_value() == framework::Number::FromInt(15);
}

// No routing block is sent as the single default port rule.
bool DefaultRoutingOnly(const Value& prior, const Value& next) {
  // Only a state without port rules can match. If the state spells out even the default rule, or
  // the service holds two rules, the answer is false. The size test also covers the access to the
  // first element below.
  if (!IsEmptyList(prior) || !next.is_known() || !next.is_sequence() ||
      next.elements().size() != 1) {
    return false;
  }
  const Value& port = next.elements()[0];
  // Every member has to agree: http 80 to http 8080 is a real difference. Ports are compared as
  // whole values, so a missing port does not pass for 80, while a missing action reads as empty
  // and does pass.
  return StringOf(Member(port, "source_protocol")) == "http" &&
         StringOf(Member(port, "target_protocol")) == "http" &&
         Member(port, "source_port") == Value::Int(80) &&
         Member(port, "target_port") == Value::Int(80) && StringOf(Member(port, "action")).empty();
}

// What a filter block puts into the filter text: its tags (the later of
// two equal keys winning) or, without tags, its resource id.
struct FilterMeaning {
  std::map<std::string, std::string> tags;
  std::string resource_id;
  // Comparing both members is right only because MeaningOf leaves resource_id empty when there are
  // tags: two blocks with the same tags but different resource ids are equal. The map also makes
  // the order of the tag blocks irrelevant.
  bool operator==(const FilterMeaning&) const = default;
};

// The tags a list of tag blocks means: of two blocks with the same key the
// later wins, as in the filter text, which holds each key once.
std::map<std::string, std::string> TagsMeant(const Value& tags) {
  std::map<std::string, std::string> meant;
  // A null or unknown list gives the same empty map as a list without blocks; a caller that needs
  // to tell them apart has to check beforehand, as ReconcileTags does.
  if (tags.is_known() && tags.is_sequence()) {
    for (const Value& tag : tags.elements()) {
      // Assignment through the index overwrites, which is what lets the later block win: env=dev
      // followed by env=prod leaves env=prod. An insert would keep the first instead.
      meant[StringOf(Member(tag, "key"))] = StringOf(Member(tag, "value"));
    }
  }
  return meant;
}

FilterMeaning MeaningOf(const Value& filter_item) {
  FilterMeaning meaning;
  meaning.tags = TagsMeant(Member(filter_item, "tag"));
  // Filled only without tags, which keeps an ignored id out of comparisons. A block with neither
  // comes out equal to a default FilterMeaning, and ReconcileFilter relies on that to recognise an
  // empty filter.
  if (meaning.tags.empty()) meaning.resource_id = StringOf(Member(filter_item, "resource_id"));
  return meaning;
}

// The configured tag blocks stay, repeated keys and all, while they mean the
// tags read back; otherwise the read's tags come in the prior order. Sorting
// the configured blocks by key would move a repeated key next to its first
// use, a change to show after every refresh.
Value ReconcileTags(const Value& prior, Value next) {
  // With a=1, b=2, a=3 in state and a=3, b=2 read back, both sides mean a=3 and b=2, so the three
  // blocks in state are returned. The sequence checks keep a null from passing as equal to an
  // empty list, since TagsMeant gives the same map for both.
  if (prior.is_known() && prior.is_sequence() && next.is_known() && next.is_sequence() &&
      TagsMeant(prior) == TagsMeant(next)) {
    return prior;
  }
  // Reached when the tags differ or one side is no known list. KeepPriorOrder yields a hook, which
  // is called at once; next is moved into it and must not be used afterwards.
  return framework::KeepPriorOrder("key")(prior, std::move(next));
}

// Works on the filter as a list of at most one block, hence the index 0 on both sides. The tests
// run from the plainest case to the mixed one, and each later step relies on the earlier ones
// having ruled out an empty list.
Value ReconcileFilter(const Value& prior, Value next) {
  // A filter gone from the read value is taken as gone, even when the state still has one, so the
  // loss shows up as a change.
  if (IsEmptyList(next)) return next;
  // This refers into next, so every use of it has to come before next is modified below.
  const Value& read = next.elements()[0];
  if (IsEmptyList(prior)) {
    // No filter block in state and an empty filter text: nothing to show.
    return MeaningOf(read) == FilterMeaning() ? prior : next;
  }
  const Value& was = prior.elements()[0];
  // Tag env=dev with resource id i-1 in state equals tag env=dev alone read back, since the id is
  // ignored beside tags. Returning prior keeps i-1 in state.
  if (MeaningOf(was) == MeaningOf(read)) return prior;
  // Tags on both sides: the service never saw the resource id, so the
  // configured one is still what the state should hold.
  if (!IsEmptyList(Member(was, "tag")) && !IsEmptyList(Member(read, "tag"))) {
    // With env=dev and i-1 in state and env=prod read back, the result is env=prod with i-1, so
    // the plan shows the changed tag alone and not a vanished id as well.
    next.mutable_elements()[0].mutable_attributes()["resource_id"] = Member(was, "resource_id");
  }
  // What is left is a real difference, such as id i-1 against i-2 or tags on one side and an id on
  // the other, and the read block is returned.
  return next;
}

}  // namespace

// Inner blocks are built before the blocks that hold them and moved into place, so each local is
// spent after its one use; a block needed in two places has to be built twice.
Block RuleSchema() {
  Block route53{{"hosted_zone_id", Schema::String().Required().Description(
                                       "The Route 53 hosted zone of the custom domains.")}};
  Block custom_domain_providers{
      {"route53", Schema::SingleBlock(std::move(route53))
                      .Optional()
                      .Description("Route 53 as the DNS provider. Needed when "
                                   "`custom_domain_providers` is present.")},
  };
  Block tag{
      {"key", Schema::String().Required().Description("The tag's key; must not be empty.")},
      {"value", Schema::String().Required().Description("The tag's value.")},
  };
  // The paths start at the resource's root, with 0 as the index of the single filter block. Both
  // members carry the same list, and it has to follow any renaming of the filter or its members.
  const std::vector<std::string> filter_members = {"filter.0.resource_id", "filter.0.tag"};
  Block filter{
      {"resource_id",
       Schema::String()
           .Optional()
           .AtLeastOneOf(filter_members)
           .Description(
               "One instance id, sent as one id (not split at commas). Ignored when the block has "
               "`tag` blocks.")},
      {"tag", Schema::ListOfBlocks(std::move(tag))
                  .Optional()
                  .AtLeastOneOf(filter_members)
                  .Reconcile(ReconcileTags)
                  .Description("Instances carrying all these tags, any number of blocks. Of two "
                               "`tag` blocks with the same key, the later one counts.")},
  };
  // Each value is optional by itself. That one of them is needed depends on the rule's kind, which
  // lies outside this block, so it is not expressed here.
  Block capacity{
      {"desired", Schema::Int().Optional().Description("Desired number of instances.")},
      {"min", Schema::Int().Optional().Description("Minimum number of instances.")},
      {"max", Schema::Int().Optional().Description("Maximum number of instances.")},
  };
  Block target_group{
      {"id", Schema::String().Optional().Description("The target group's id.")},
      {"port", Schema::Int().Optional().Description("The target group's port.")},
      {"protocol", Schema::String().Optional().Description("The target group's protocol.")},
  };
  Block scaling_group{
      {"id", Schema::String().Optional().Description("The scaling group's id.")},
      {"name", Schema::String().Optional().Description("The scaling group's name.")},
      {"capacity", Schema::SingleBlock(std::move(capacity))
                       .Optional()
                       .Description("The group's capacity. Required for kind `clusters`, with "
                                    "at least one value.")},
      {"target_group", Schema::SingleBlock(std::move(target_group))
                           .Optional()
                           .Description("The group's target group. Required for kind "
                                        "`clusters`, with at least one value.")},
      {"region", Schema::String().Optional().Description("The scaling group's region.")},
  };
  // Required means that an attribute has to be written, not that it has content: an action of ""
  // is accepted. DefaultRoutingOnly looks these members up by name, so a renamed one has to be
  // changed there too.
  Block routing{
      {"source_protocol",
       Schema::String().Required().Description("Protocol of the incoming traffic.")},
      {"target_protocol",
       Schema::String().Required().Description("Protocol towards the rule's resources.")},
      {"source_port", Schema::Int().Required().Description("Port of the incoming traffic.")},
      {"target_port", Schema::Int().Required().Description("Port on the rule's resources.")},
      {"action", Schema::String().Required().Description("The port rule's action; may be empty.")},
  };
  // The id is a number here while a resource's own ID is text; Terraform converts "123" to 123, so
  // another rule's id can be referred to directly.
  Block depends{
      {"id", Schema::Int().Required().Description("The numeric id of the rule depended on.")},
      {"delay",
       Schema::Int().Optional().Default(Value::Int(5)).Description("Delay in seconds. Default 5.")},
  };
  Block health{
      {"protocol", Schema::String().Required().Description("Protocol of the health check.")},
      {"path", Schema::String().Required().Description("Path that the health check requests.")},
      {"port", Schema::Int().Required().Description("Port of the health check.")},
      {"timeout", Schema::Int().Required().Description("Time-out of the health check.")},
      {"status_code_from",
       Schema::Int().Optional().Description("Lowest healthy status code; 0 when not set.")},
      {"status_code_to",
       Schema::Int().Optional().Description("Highest healthy status code; 0 when not set.")},
      {"disabled", Schema::Bool().Optional().Description(
                       "Kept in state only: the service has no such setting, so it changes "
                       "nothing.")},
  };
  Block container{
      {"cluster", Schema::String().Required().Description("The cluster's ARN.")},
      {"service", Schema::String().Required().Description("The service's ARN.")},
      {"task_count", Schema::Int()
                         .Optional()
                         .Default(Value::Int(1))
                         .Description("Number of tasks to run. Default 1.")},
      {"region", Schema::String().Required().Description("The container service's region.")},
  };
  Block database{
      {"id", Schema::String().Required().Description("ID of the database")},
      {"region", Schema::String().Required().Description("Region to which database belong to")},
  };

  // Only name, kind and cloud_account_id are Required. Blocks such as database are needed for one
  // kind alone, so they are Optional here and a missing one is refused later, with a message like
  // "database configuration is required".
  return Block{
      {"name", Schema::String().Required().Description("The rule's name.")},
      {"kind", Schema::String()
                   .Required()
                   .Reconcile(framework::KeepPriorWhen(SameKind))
                   .Description("What the rule watches: `instance`, `clusters`, `containers` or "
                                "`database`, case mattering. Surrounding white space is removed, "
                                "and a blank value means `instance`.")},
      {"cloud_account_id", Schema::String().Required().Description(
                               "The cloud account whose resources the rule manages.")},
      {"fulfilment", Schema::String()
                         .Optional()
                         .Default(Value::String("ondemand"))
                         .Description("Passed on to the service unchanged. Default `ondemand`.")},
      {"idle_time_mins", Schema::Int()
                             .Optional()
                             .Default(Value::Int(15))
                             .Reconcile(framework::KeepPriorWhen(SameIdleTime))
                             .Description("Minutes of idleness after which the rule stops its "
                                          "resources. Default 15; 0 also means 15.")},
      {"preserve_private_ip",
       Schema::Bool()
           .Optional()
           .Default(Value::Bool(false))
           .Description("Keep the resources' private IP addresses. Default false.")},
      {"always_use_private_ip",
       Schema::Bool()
           .Optional()
           .Default(Value::Bool(false))
           .Description(
               "Always reach the resources through their private IP addresses. Default false.")},
      {"disabled", Schema::Bool()
                       .Optional()
                       .Default(Value::Bool(false))
                       .Description("The rule is disabled. Default false.")},
      {"custom_domains",
       Schema::String()
           .Optional()
           .Default(Value::String(""))
           .Description(
               "Custom domains separated by commas. Each piece is sent exactly as written, spaces "
               "included, and a trailing comma sends an empty domain. Default: none.")},
      {"load_balancer",
       Schema::String().Optional().Description(
           "The host name of one of the account's access points (load balancers). The rule is "
           "attached to the first access point whose host name equals it once spaces are "
           "removed from both, or to none when none matches. Setting it adds one request that "
           "lists the access points.")},
      {"custom_domain_providers", Schema::SingleBlock(std::move(custom_domain_providers))
                                      .Optional()
                                      .Description("The DNS provider of the custom domains.")},
      {"filter", Schema::SingleBlock(std::move(filter))
                     .Optional()
                     .Reconcile(ReconcileFilter)
                     .Description("Which instances a rule of kind `instance` covers (required "
                                  "for that kind). At least one of `resource_id` and `tag` must "
                                  "be set.")},
      {"scaling_group", Schema::SingleBlock(std::move(scaling_group))
                            .Optional()
                            .Description("The scaling group that a rule of kind `clusters` "
                                         "covers (required for that kind).")},
      {"routing", Schema::ListOfBlocks(std::move(routing))
                      .Optional()
                      .Reconcile(framework::KeepPriorWhen(DefaultRoutingOnly))
                      .Description("Port rules of kinds `instance` and `clusters`, in order. "
                                   "Without any, the rule routes HTTP port 80 to HTTP port 80.")},
      {"container", Schema::SingleBlock(std::move(container))
                        .Optional()
                        .Description("The container service that a rule of kind `containers` "
                                     "covers (required for that kind).")},
      {"database", Schema::SingleBlock(std::move(database))
                       .Optional()
                       .Description("The database that a rule of kind `database` covers "
                                    "(required for that kind).")},
      {"health", Schema::SingleBlock(std::move(health))
                     .Optional()
                     .Description("The health check of the rule's service.")},
      {"depends", Schema::ListOfBlocks(std::move(depends))
                      .Optional()
                      .Description("Other rules that this rule depends on, any number.")},
  };
}

namespace {

// Create and update post the rule and set the ID to the id the service
// answers with; update carries the stored id in the record.
base::Status CreateRule(const framework::Context& ctx, framework::ResourceData& d,
                        const ProviderConfig& c) {
  // One Save serves both operations. Without an ID in d the record is posted with id 0, which asks
  // the service for a new rule.
  return RuleController(c, ctx).Save(d);
}

base::Status UpdateRule(const framework::Context& ctx, framework::ResourceData& d,
                        const ProviderConfig& c) {
  // The call is the same as for a create; what differs is d, which by now holds the stored ID.
  return CreateRule(ctx, d, c);
}

base::Status ReadRule(const framework::Context& ctx, framework::ResourceData& d,
                      const ProviderConfig& c) {
  // The ID is kept as text and has to be a number before a request can be built. For "abc" the
  // read ends here as "Invalid id: abc" and nothing is sent; the parser's own message is dropped.
  auto id = ParseNumericId(d.Id(), "rule id");
  if (!id.ok())
    return base::Status::Error(base::StatusCode::kInvalidArgument, "Invalid id: " + d.Id());
  return RuleController(c, ctx).Read(*id, d);
}

base::Status DeleteRule(const framework::Context& ctx, framework::ResourceData& d,
                        const ProviderConfig& c) {
  // Unlike the read, this passes the ID on unparsed and leaves the check to the controller, so a
  // bad one is reported in other words: parsing rule id "abc": not a base-10 integer.
  return RuleController(c, ctx).Delete(d);
}

// The import ID is the rule's number, as `terraform state show` prints the
// ID; the state gets it in canonical form.
base::Status ImportRule(const framework::Context& ctx, framework::ResourceData& d,
                        const ProviderConfig& c) {
  const std::string given = d.Id();
  auto id = ParseNumericId(given, "rule id");
  // This text was typed by the person running the import, so the error quotes it and says what is
  // expected. Dereferencing id below is valid only past this check.
  if (!id.ok()) {
    return base::Status::Error(
        base::StatusCode::kInvalidArgument,
        "invalid rule id \"" + given + "\": expected the rule's number, such as 123");
  }
  return RuleController(c, ctx).Import(*id, d);
}

}  // namespace

framework::Resource RuleResource() {
  // The functions above take a ProviderConfig, but the framework hands each operation a std::any.
  // NewResource bridges the two: an any holding something else ends the operation as "config is
  // not set" before a request goes out.
  framework::Resource resource = NewResource(RuleSchema(), {.create = CreateRule,
                                                            .read = ReadRule,
                                                            .update = UpdateRule,
                                                            .del = DeleteRule,
                                                            .import_state = ImportRule});
  resource.description =
      "A slumberwatch rule: it watches a set of cloud resources, stops them once they have been "
      "idle for a number of minutes, and brings them back when traffic arrives through its "
      "routing.";
  // What the create would refuse is reported at validation, before other
  // resources of the same apply are made.
  resource.validate = CheckRuleConfiguration;
  return resource;
}

}  // namespace tf
