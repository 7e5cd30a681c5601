#include "pkg/tf/compute_group/compute_group_resource.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/sdk/reconcile.h"
#include "pkg/tf/compute_group/compute_group_controller.h"
#include "pkg/tf/operation.h"

namespace tf {
namespace {

using base::Status;
using framework::Block;
using framework::Schema;
using framework::Value;
using framework::ValueType;

const Value kNull;

const Value& Member(const Value& object, std::string_view name) {
  const Value* member = object.is_mapping() ? object.Find(name) : nullptr;
  return member != nullptr ? *member : kNull;
}

bool SameOnceNullsAreZero(const Schema& schema, const Value& a, const Value& b);

bool SameItems(const Block& block, const Value& a, const Value& b) {
  for (const auto& [name, schema] : block.attributes()) {
    if (!SameOnceNullsAreZero(schema, Member(a, name), Member(b, name))) return false;
  }
  return true;
}

// Whether two values of an attribute say the same once a null reads as its
// zero value ("" / 0 / false / empty), at every depth. The service returns
// zero values for what the configuration left out; state written from the
// configuration holds nulls there.
bool SameOnceNullsAreZero(const Schema& schema, const Value& a, const Value& b) {
  if (a.is_unknown() || b.is_unknown()) return a == b;
  if (!schema.is_block()) {
    const Value zero = framework::ZeroValue(schema);
    return (a.is_null() ? zero : a) == (b.is_null() ? zero : b);
  }
  const Value::Elements& as = a.elements();
  const Value::Elements& bs = b.elements();
  if (as.size() != bs.size()) return false;
  const Block& block = *schema.element_block;
  if (schema.type == ValueType::kList) {
    for (size_t i = 0; i < as.size(); ++i) {
      if (!SameItems(block, as[i], bs[i])) return false;
    }
    return true;
  }
  std::vector<bool> matched(bs.size(), false);
  for (const Value& item : as) {
    bool found = false;
    for (size_t i = 0; i < bs.size() && !found; ++i) {
      if (!matched[i] && SameItems(block, item, bs[i])) matched[i] = found = true;
    }
    if (!found) return false;
  }
  return true;
}

// Keeps the prior value of an attribute when the new one says the same.
framework::ReconcileFunc KeepPriorWhenSame(Schema schema) {
  return framework::KeepPriorWhen(
      [schema = std::move(schema)](const Value& prior, const Value& next) {
        return SameOnceNullsAreZero(schema, prior, next);
      });
}

// The service always returns user data, empty when none was given, so a
// configuration without `scripts` would otherwise plan to remove it after
// every read. Texts that are not empty are a real change and show.
framework::ReconcileFunc KeepScriptsAbsentWhenEmpty(Schema schema) {
  return framework::KeepPriorWhen(
      [schema = std::move(schema)](const Value& prior, const Value& next) {
        if (SameOnceNullsAreZero(schema, prior, next)) return true;
        if (!prior.elements().empty() || next.elements().size() != 1) return false;
        return SameItems(*schema.element_block, next.elements()[0], kNull);
      });
}

Schema WithReconcile(Schema schema, framework::ReconcileFunc (*hook)(Schema)) {
  Schema plain = schema;
  schema.Reconcile(hook(std::move(plain)));
  return schema;
}

Block ComputeGroupSchema() {
  Block scripts{
      {"userdata", Schema::String().Optional()},
      {"interrupt_script", Schema::String().Optional()},
  };
  Block capacity{
      {"min", Schema::Int().Required()},     {"max", Schema::Int().Required()},
      {"desired", Schema::Int().Required()}, {"ondemand", Schema::Int().Required()},
      {"spot", Schema::Int().Required()},
  };
  Block ebs{
      {"size", Schema::Int().Optional()},
      {"delete_on_termination", Schema::Bool().Optional().Default(Value::Bool(true))},
      {"volume_type", Schema::String().Optional()},
  };
  Block volume{
      {"device_name", Schema::String().Optional()},
      {"ebs", Schema::SingleBlock(std::move(ebs)).Optional()},
  };
  Block aws{
      {"ami", Schema::String().Required()},
      {"key_name", Schema::String().Optional()},
      {"target_group_id", Schema::String().Optional()},
      {"instance_profile_arn", Schema::String().Optional()},
      {"subnets", Schema::MapOf(ValueType::kString).Required()},
      {"security_groups", Schema::SetOf(ValueType::kString).Required()},
      {"volume", Schema::SetOfBlocks(std::move(volume)).Optional()},
  };
  Block azure{
      {"target_group_id", Schema::String().Optional()},
  };
  const std::vector<std::string> cloud_blocks = {"aws", "azure"};
  return Block{
      {"name", Schema::String().Required()},
      {"cloud_provider", Schema::String().Required()},
      {"instance_types", Schema::SetOf(ValueType::kString).Required()},
      {"vpc", Schema::String().Required()},
      {"platform", Schema::String().Required()},
      {"scripts", WithReconcile(Schema::SingleBlock(std::move(scripts)).Optional(),
                                KeepScriptsAbsentWhenEmpty)},
      {"tags", WithReconcile(Schema::MapOf(ValueType::kString).Optional(), KeepPriorWhenSame)},
      {"capacity", Schema::SingleBlock(std::move(capacity)).Required()},
      {"aws",
       WithReconcile(Schema::SingleBlock(std::move(aws)).Optional().AtLeastOneOf(cloud_blocks),
                     KeepPriorWhenSame)},
      {"azure", Schema::SingleBlock(std::move(azure)).Optional().AtLeastOneOf(cloud_blocks)},
      {"stateful", Schema::Bool().Required()},
      {"enable_public_ip", Schema::Bool().Required()},
      {"cloud_account_id", Schema::Int().Required()},
      {"account_identifier", Schema::Int().Required()},
      {"org_id", Schema::Int().Required()},
      {"region", Schema::String().Required()},
  };
}

}  // namespace

framework::Resource ComputeGroupResource() {
  return NewResource(ComputeGroupSchema(), {.create = CreateComputeGroup,
                                            .read = ReadComputeGroup,
                                            .update = UpdateComputeGroup,
                                            .del = DeleteComputeGroup,
                                            .import_state = ImportComputeGroup});
}

Status CreateComputeGroup(const framework::Context& ctx, framework::ResourceData& d,
                          const ProviderConfig& c) {
  return ComputeGroupController(c, ctx).Save(d);
}

Status ReadComputeGroup(const framework::Context& ctx, framework::ResourceData& d,
                        const ProviderConfig& c) {
  const std::string id = d.Id();
  return ComputeGroupController(c, ctx).Read(OrgIdText(d.Int("org_id")), id, d);
}

Status UpdateComputeGroup(const framework::Context& ctx, framework::ResourceData& d,
                          const ProviderConfig& c) {
  return CreateComputeGroup(ctx, d, c);
}

Status DeleteComputeGroup(const framework::Context& ctx, framework::ResourceData& d,
                          const ProviderConfig& c) {
  return ComputeGroupController(c, ctx).Delete(d);
}

Status ImportComputeGroup(const framework::Context& ctx, framework::ResourceData& d,
                          const ProviderConfig& c) {
  const std::string given = d.Id();
  const size_t slash = given.find('/');
  std::optional<int64_t> org_id;
  if (slash != std::string::npos) org_id = ParseOrgId(given.substr(0, slash));
  if (!org_id || slash + 1 == given.size()) {
    return Status::Error(base::StatusCode::kInvalidArgument,
                         "invalid compute group id \"" + given +
                             "\": expected <org_id>/<group id>, such as 42/cg-abc");
  }
  return ComputeGroupController(c, ctx).Import(*org_id, given.substr(slash + 1), d);
}

}  // namespace tf
