/*
 * Defines the schema of a compute group and ties its create, read, update, delete and import to
 * ComputeGroupController, which is built anew for every operation. The helpers at the top walk a
 * schema and two values side by side and treat a null as the zero value of its type. Reconcile
 * hooks made from them sit on `scripts`, `tags` and `aws`, where they decide whether a newly read
 * value is a change or the prior value stays. Import alone takes the organisation from the id the
 * user typed; a read expects `org_id` to be in the resource data already.
 */
#include "pkg/tf/compute_group/compute_group_resource.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/sdk/reconcile.h"
#include "pkg/tf/compute_group/compute_group_controller.h"
#include "pkg/tf/numeric_id.h"
#include "pkg/tf/operation.h"

namespace tf {
namespace {

using base::Status;
using framework::Block;
using framework::Schema;
using framework::Value;
using framework::ValueType;

// At namespace scope because Member returns a reference to it, which has to outlive the call.
const Value kNull;

// A missing member and an object that is no mapping both read as null, so a caller may pass kNull
// itself as the object and get null for every name. The reference otherwise points into `object`,
// which must outlive its use.
const Value& Member(const Value& object, std::string_view name) {
  const Value* member = object.is_mapping() ? object.Find(name) : nullptr;
  return member != nullptr ? *member : kNull;
}

// Declared ahead because it and SameItems call each other, one level of blocks at a time: `aws`,
// then `volume`, then `ebs`.
bool SameOnceNullsAreZero(const Schema& schema, const Value& a, const Value& b);

// The names come from the schema, not from the values, so a member that only one side has is
// compared with null, and one the schema lacks is ignored.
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
  // Unknown values are compared as they stand, before any null is replaced, so that an unknown is
  // not taken for a zero.
  if (a.is_unknown() || b.is_unknown()) return a == b;
  if (!schema.is_block()) {
    // Either side may hold the null: a `size` of null against 0 is the same, null against 50 is
    // not.
    const Value zero = framework::ZeroValue(schema);
    return (a.is_null() ? zero : a) == (b.is_null() ? zero : b);
  }
  // A null collection gets here too. The comparison relies on elements() giving it no items, so
  // that null and empty both have size 0.
  const Value::Elements& as = a.elements();
  const Value::Elements& bs = b.elements();
  // The set matching below needs this as well: with equal sizes, once every item of `a` has its
  // own partner, no item of `b` is left over.
  if (as.size() != bs.size()) return false;
  const Block& block = *schema.element_block;
  // Position counts in a list. Any other block collection, such as the `volume` set, is matched
  // regardless of order.
  if (schema.type == ValueType::kList) {
    for (size_t i = 0; i < as.size(); ++i) {
      if (!SameItems(block, as[i], bs[i])) return false;
    }
    return true;
  }
  // Marks the items of `b` already taken, so that duplicates count: {x, x} against {x, y} fails,
  // because the second x finds only y free. Plain set equality would not do, since partners may
  // differ in null against zero.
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
  // The lambda owns its copy of the schema, because the hook runs after this function has
  // returned.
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
        // Only an absent prior block against exactly one new block goes on; a block the user had
        // and the service no longer returns is a change. The size check also guarantees the
        // element read next.
        if (!prior.elements().empty() || next.elements().size() != 1) return false;
        // Comparing with kNull asks whether every text is null or "". A block of two empty texts
        // keeps `scripts` absent, while a `userdata` of "echo hi" shows as a change.
        return SameItems(*schema.element_block, next.elements()[0], kNull);
      });
}

// The hook gets a copy taken before Reconcile is set, so the schema it captures carries no hook of
// its own.
Schema WithReconcile(Schema schema, framework::ReconcileFunc (*hook)(Schema)) {
  Schema plain = schema;
  schema.Reconcile(hook(std::move(plain)));
  return schema;
}

}  // namespace

// Every call builds fresh blocks, innermost first, because each is moved into the one around it
// and is not usable afterwards. The data source derives its schema from this block and looks up
// `cloud_provider` without a null check, so that attribute must stay under this name.
Block ComputeGroupSchema() {
  Block scripts{
      {"userdata", Schema::String().Optional().Description("User data of the machines.")},
      {"interrupt_script", Schema::String().Optional().Description(
                               "Script that runs when a spot machine is interrupted.")},
  };
  Block capacity{
      {"min", Schema::Int().Required().Description("Minimum number of machines.")},
      {"max", Schema::Int().Required().Description("Maximum number of machines.")},
      {"desired", Schema::Int().Required().Description("Desired number of machines.")},
      {"ondemand", Schema::Int().Required().Description("Number of on-demand machines.")},
      {"spot", Schema::Int().Required().Description("Number of spot machines.")},
  };
  // `delete_on_termination` is the only attribute here with a default; the other two have no value
  // when left out.
  Block ebs{
      {"size", Schema::Int().Optional().Description("Size of the volume.")},
      {"delete_on_termination",
       Schema::Bool()
           .Optional()
           .Default(Value::Bool(true))
           .Description("Delete the volume when the machine ends. Default true.")},
      {"volume_type", Schema::String().Optional().Description("Type of the volume.")},
  };
  Block volume{
      {"device_name", Schema::String().Optional().Description("The volume's device name.")},
      {"ebs",
       Schema::SingleBlock(std::move(ebs)).Optional().Description("The volume's EBS settings.")},
  };
  // The hook on `aws` judges the block as a whole: one real difference at any depth, say in a
  // volume's `size`, makes all of it count as changed.
  Block aws{
      {"ami", Schema::String().Required().Description("The machine image.")},
      {"key_name", Schema::String().Optional().Description("The key pair name.")},
      {"target_group_id",
       Schema::String().Optional().Description("The load balancer's target group.")},
      {"instance_profile_arn",
       Schema::String().Optional().Description("The instance profile's ARN.")},
      {"subnets", Schema::MapOf(ValueType::kString)
                      .Required()
                      .Description("Availability zone to subnet; the zones also become the "
                                   "group's availability zones.")},
      {"security_groups",
       Schema::SetOf(ValueType::kString).Required().Description("Security group identifiers.")},
      {"volume", Schema::SetOfBlocks(std::move(volume))
                     .Optional()
                     .Description("Volumes of the machines, any number.")},
  };
  Block azure{
      {"target_group_id",
       Schema::String().Optional().Description("The load balancer's target group.")},
  };
  // Both blocks name the same list, so either one satisfies the rule and giving both is accepted.
  // Neither can be marked Required without ruling out the other alone.
  const std::vector<std::string> cloud_blocks = {"aws", "azure"};
  return Block{
      {"name", Schema::String().Required().Description("The group's name.")},
      {"cloud_provider", Schema::String().Required().Description(
                             "Kept in state only; it does not reach the service, so changing "
                             "it sends the same request as before.")},
      {"instance_types",
       Schema::SetOf(ValueType::kString).Required().Description("The machines' instance types.")},
      {"vpc", Schema::String().Required().Description("The network the machines join.")},
      {"platform", Schema::String().Required().Description(
                       "`linux` or `windows`, in lower case; other values are sent as given, "
                       "without a display name.")},
      {"scripts", WithReconcile(Schema::SingleBlock(std::move(scripts))
                                    .Optional()
                                    .Description("Scripts of the machines, sent as written, "
                                                 "never encoded."),
                                KeepScriptsAbsentWhenEmpty)},
      {"tags", WithReconcile(Schema::MapOf(ValueType::kString)
                                 .Optional()
                                 .Description("Tags of the group's machines."),
                             KeepPriorWhenSame)},
      {"capacity", Schema::SingleBlock(std::move(capacity))
                       .Required()
                       .Description("Capacity figures of the group.")},
      {"aws", WithReconcile(Schema::SingleBlock(std::move(aws))
                                .Optional()
                                .AtLeastOneOf(cloud_blocks)
                                .Description("The AWS settings. At least one of `aws` and "
                                             "`azure` is required; when both are given, `aws` "
                                             "is used."),
                            KeepPriorWhenSame)},
      {"azure", Schema::SingleBlock(std::move(azure))
                    .Optional()
                    .AtLeastOneOf(cloud_blocks)
                    .Description("The Azure settings. Azure groups are not implemented yet: a "
                                 "group with `azure` alone fails with `Azure provider is not "
                                 "implemented`.")},
      {"stateful", Schema::Bool().Required().Description("Whether the group is stateful.")},
      {"enable_public_ip",
       Schema::Bool().Required().Description("Whether the machines get a public address.")},
      {"cloud_account_id",
       Schema::Int().Required().Description("The service's number for the cloud account.")},
      {"account_identifier",
       Schema::Int().Required().Description("Kept in state only, like `cloud_provider`.")},
      {"org_id", Schema::Int().Required().Description(
                     "The organisation that owns the group. Requests name it in decimal "
                     "digits.")},
      {"region", Schema::String().Required().Description("The cloud region.")},
  };
}

framework::Resource ComputeGroupResource() {
  framework::Resource resource =
      NewResource(ComputeGroupSchema(), {.create = CreateComputeGroup,
                                         .read = ReadComputeGroup,
                                         .update = UpdateComputeGroup,
                                         .del = DeleteComputeGroup,
                                         .import_state = ImportComputeGroup});
  resource.description =
      "A compute group: on-demand and spot machines with their capacity figures, instance "
      "types, network placement, scripts, tags and AWS settings.";
  // A group the create would refuse is reported at validation instead.
  resource.validate = CheckComputeGroupConfiguration;
  return resource;
}

// Updates come through here too, so Save has only `d` to tell a new group from an existing one.
Status CreateComputeGroup(const framework::Context& ctx, framework::ResourceData& d,
                          const ProviderConfig& c) {
  return ComputeGroupController(c, ctx).Save(d);
}

Status ReadComputeGroup(const framework::Context& ctx, framework::ResourceData& d,
                        const ProviderConfig& c) {
  // Copied out first, because `d` is also what Read is given to fill. `org_id` must be in the
  // state by now, which is why an import id has to name the organisation.
  const std::string id = d.Id();
  return ComputeGroupController(c, ctx).Read(NumericIdText(d.Int("org_id")), id, d);
}

// An update saves the whole group again, even when only `account_identifier` changed, which is
// kept in state alone.
Status UpdateComputeGroup(const framework::Context& ctx, framework::ResourceData& d,
                          const ProviderConfig& c) {
  return CreateComputeGroup(ctx, d, c);
}

Status DeleteComputeGroup(const framework::Context& ctx, framework::ResourceData& d,
                          const ProviderConfig& c) {
  return ComputeGroupController(c, ctx).Delete(d);
}

// Splits an id such as "42/cg-abc" into organisation 42 and group "cg-abc". An import starts
// without the configuration's values, so both parts have to come from this text.
Status ImportComputeGroup(const framework::Context& ctx, framework::ResourceData& d,
                          const ProviderConfig& c) {
  const std::string given = d.Id();
  // The first slash divides the id; later ones stay in the group's part.
  const size_t slash = given.find('/');
  std::optional<int64_t> org_id;
  if (slash != std::string::npos) {
    // The parser's own error is dropped, so that every malformed id gets the one message below,
    // which shows the expected form.
    if (base::StatusOr<int64_t> parsed = ParseNumericId(given.substr(0, slash), "organisation id");
        parsed.ok()) {
      org_id = *parsed;
    }
  }
  // The order matters: without a slash `org_id` is empty, so `slash` is used only when it is a
  // real position. For "1/" the slash is at 1 and the size is 2, so the empty group id is refused.
  if (!org_id || slash + 1 == given.size()) {
    return Status::Error(base::StatusCode::kInvalidArgument,
                         "invalid compute group id \"" + given +
                             "\": expected <org_id>/<group id>, such as 42/cg-abc");
  }
  // Only the form has been checked so far; a well-formed id of an unknown group, such as
  // "1/cg-404", fails in Import. The id in `d` is still the full text at this point, and later
  // reads need the bare group id there.
  return ComputeGroupController(c, ctx).Import(*org_id, given.substr(slash + 1), d);
}

}  // namespace tf
