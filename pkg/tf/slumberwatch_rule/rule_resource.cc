#include "pkg/tf/slumberwatch_rule/rule_resource.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "framework/sdk/reconcile.h"
#include "framework/sdk/schema.h"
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
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

const std::string& StringOf(const Value& v) {
  static const std::string kEmpty;
  return v.kind() == Value::Kind::kString ? v.string_value() : kEmpty;
}

bool IsEmptyList(const Value& v) {
  return !v.is_known() || !v.is_sequence() || v.elements().empty();
}

const Value& Member(const Value& object, std::string_view name) {
  static const Value kNull;
  if (!object.is_known() || !object.is_mapping()) return kNull;
  const Value* v = object.Find(name);
  return v ? *v : kNull;
}

// A kind written with surrounding space, or left blank, is sent trimmed or
// as "instance".
bool SameKind(const Value& prior, const Value& next) {
  std::string_view was = Trimmed(StringOf(prior));
  const std::string& now = StringOf(next);
  return was == now || (was.empty() && now == "instance");
}

// An idle time of 0 is sent as 15.
bool SameIdleTime(const Value& prior, const Value& next) {
  return prior.kind() == Value::Kind::kNumber && next.kind() == Value::Kind::kNumber &&
         prior.number_value() == framework::Number() &&
         next.number_value() == framework::Number::FromInt(15);
}

// No routing block is sent as the single default port rule.
bool DefaultRoutingOnly(const Value& prior, const Value& next) {
  if (!IsEmptyList(prior) || !next.is_known() || !next.is_sequence() ||
      next.elements().size() != 1) {
    return false;
  }
  const Value& port = next.elements()[0];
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
  bool operator==(const FilterMeaning&) const = default;
};

// The tags a list of tag blocks means: of two blocks with the same key the
// later wins, as in the filter text, which holds each key once.
std::map<std::string, std::string> TagsMeant(const Value& tags) {
  std::map<std::string, std::string> meant;
  if (tags.is_known() && tags.is_sequence()) {
    for (const Value& tag : tags.elements()) {
      meant[StringOf(Member(tag, "key"))] = StringOf(Member(tag, "value"));
    }
  }
  return meant;
}

FilterMeaning MeaningOf(const Value& filter_item) {
  FilterMeaning meaning;
  meaning.tags = TagsMeant(Member(filter_item, "tag"));
  if (meaning.tags.empty()) meaning.resource_id = StringOf(Member(filter_item, "resource_id"));
  return meaning;
}

// The configured tag blocks stay, repeated keys and all, while they mean the
// tags read back; otherwise the read's tags come in the prior order. Sorting
// the configured blocks by key would move a repeated key next to its first
// use, a change to show after every refresh.
Value ReconcileTags(const Value& prior, Value next) {
  if (prior.is_known() && prior.is_sequence() && next.is_known() && next.is_sequence() &&
      TagsMeant(prior) == TagsMeant(next)) {
    return prior;
  }
  return framework::KeepPriorOrder("key")(prior, std::move(next));
}

Value ReconcileFilter(const Value& prior, Value next) {
  if (IsEmptyList(next)) return next;
  const Value& read = next.elements()[0];
  if (IsEmptyList(prior)) {
    // No filter block in state and an empty filter text: nothing to show.
    return MeaningOf(read) == FilterMeaning() ? prior : next;
  }
  const Value& was = prior.elements()[0];
  if (MeaningOf(was) == MeaningOf(read)) return prior;
  // Tags on both sides: the service never saw the resource id, so the
  // configured one is still what the state should hold.
  if (!IsEmptyList(Member(was, "tag")) && !IsEmptyList(Member(read, "tag"))) {
    next.mutable_elements()[0].mutable_attributes()["resource_id"] = Member(was, "resource_id");
  }
  return next;
}

Block RuleSchema() {
  Block route53{{"hosted_zone_id", Schema::String().Required()}};
  Block custom_domain_providers{
      {"route53", Schema::SingleBlock(std::move(route53)).Optional()},
  };
  Block tag{
      {"key", Schema::String().Required()},
      {"value", Schema::String().Required()},
  };
  const std::vector<std::string> filter_members = {"filter.0.resource_id", "filter.0.tag"};
  Block filter{
      {"resource_id", Schema::String().Optional().AtLeastOneOf(filter_members)},
      {"tag", Schema::ListOfBlocks(std::move(tag))
                  .Optional()
                  .AtLeastOneOf(filter_members)
                  .Reconcile(ReconcileTags)},
  };
  Block capacity{
      {"desired", Schema::Int().Optional()},
      {"min", Schema::Int().Optional()},
      {"max", Schema::Int().Optional()},
  };
  Block target_group{
      {"id", Schema::String().Optional()},
      {"port", Schema::Int().Optional()},
      {"protocol", Schema::String().Optional()},
  };
  Block scaling_group{
      {"id", Schema::String().Optional()},
      {"name", Schema::String().Optional()},
      {"capacity", Schema::SingleBlock(std::move(capacity)).Optional()},
      {"target_group", Schema::SingleBlock(std::move(target_group)).Optional()},
      {"region", Schema::String().Optional()},
  };
  Block routing{
      {"source_protocol", Schema::String().Required()},
      {"target_protocol", Schema::String().Required()},
      {"source_port", Schema::Int().Required()},
      {"target_port", Schema::Int().Required()},
      {"action", Schema::String().Required()},
  };
  Block depends{
      {"id", Schema::Int().Required()},
      {"delay", Schema::Int().Optional().Default(Value::Int(5))},
  };
  Block health{
      {"protocol", Schema::String().Required()},
      {"path", Schema::String().Required()},
      {"port", Schema::Int().Required()},
      {"timeout", Schema::Int().Required()},
      {"status_code_from", Schema::Int().Optional()},
      {"status_code_to", Schema::Int().Optional()},
      {"disabled", Schema::Bool().Optional()},
  };
  Block container{
      {"cluster", Schema::String().Required()},
      {"service", Schema::String().Required()},
      {"task_count", Schema::Int().Optional().Default(Value::Int(1))},
      {"region", Schema::String().Required()},
  };
  Block database{
      {"id", Schema::String().Required().Description("ID of the database")},
      {"region", Schema::String().Required().Description("Region to which database belong to")},
  };

  return Block{
      {"name", Schema::String().Required()},
      {"kind", Schema::String().Required().Reconcile(framework::KeepPriorWhen(SameKind))},
      {"cloud_account_id", Schema::String().Required()},
      {"fulfilment", Schema::String().Optional().Default(Value::String("ondemand"))},
      {"idle_time_mins", Schema::Int()
                             .Optional()
                             .Default(Value::Int(15))
                             .Reconcile(framework::KeepPriorWhen(SameIdleTime))},
      {"preserve_private_ip", Schema::Bool().Optional().Default(Value::Bool(false))},
      {"always_use_private_ip", Schema::Bool().Optional().Default(Value::Bool(false))},
      {"disabled", Schema::Bool().Optional().Default(Value::Bool(false))},
      {"custom_domains", Schema::String().Optional().Default(Value::String(""))},
      {"load_balancer", Schema::String().Optional()},
      {"custom_domain_providers",
       Schema::SingleBlock(std::move(custom_domain_providers)).Optional()},
      {"filter", Schema::SingleBlock(std::move(filter)).Optional().Reconcile(ReconcileFilter)},
      {"scaling_group", Schema::SingleBlock(std::move(scaling_group)).Optional()},
      {"routing", Schema::ListOfBlocks(std::move(routing))
                      .Optional()
                      .Reconcile(framework::KeepPriorWhen(DefaultRoutingOnly))},
      {"container", Schema::SingleBlock(std::move(container)).Optional()},
      {"database", Schema::SingleBlock(std::move(database)).Optional()},
      {"health", Schema::SingleBlock(std::move(health)).Optional()},
      {"depends", Schema::ListOfBlocks(std::move(depends)).Optional()},
  };
}

// Create and update post the rule and set the ID to the id the service
// answers with; update carries the stored id in the record.
base::Status CreateRule(const framework::Context& ctx, framework::ResourceData& d,
                        const ProviderConfig& c) {
  return RuleController(c, ctx).Save(d);
}

base::Status UpdateRule(const framework::Context& ctx, framework::ResourceData& d,
                        const ProviderConfig& c) {
  return CreateRule(ctx, d, c);
}

base::Status ReadRule(const framework::Context& ctx, framework::ResourceData& d,
                      const ProviderConfig& c) {
  auto id = ParseRuleId(d.Id());
  if (!id.ok())
    return base::Status::Error(base::StatusCode::kInvalidArgument, "Invalid id: " + d.Id());
  return RuleController(c, ctx).Read(*id, d);
}

base::Status DeleteRule(const framework::Context& ctx, framework::ResourceData& d,
                        const ProviderConfig& c) {
  return RuleController(c, ctx).Delete(d);
}

}  // namespace

framework::Resource RuleResource() {
  return NewResource(
      RuleSchema(),
      {.create = CreateRule, .read = ReadRule, .update = UpdateRule, .del = DeleteRule});
}

}  // namespace tf
