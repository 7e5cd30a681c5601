#include "pkg/tf/compute_group/compute_group_data_source.h"

#include <string>
#include <utility>

#include "framework/sdk/schema.h"
#include "pkg/tf/compute_group/compute_group_controller.h"
#include "pkg/tf/compute_group/compute_group_resource.h"
#include "pkg/tf/operation.h"

namespace tf {
namespace {

using framework::Block;
using framework::Schema;

Block GroupLookupSchema(const Block& group_schema) {
  Block block = framework::ComputedOnly(group_schema);
  // The resource keeps it in state only; the service never sees it.
  block.Remove("account_identifier");
  Schema cloud_provider = *block.Find("cloud_provider");
  cloud_provider.description =
      "The cloud of the group's machines, from the service's provider name in lower case "
      "(`aws`); empty when the service names none.";
  block.Add("cloud_provider", std::move(cloud_provider));
  block.Add("org_id",
            Schema::Int().Required().Description("The organisation that owns the group."));
  block.Add("id", Schema::String().Required().Description("The group's id."));
  return block;
}

base::Status ReadGroupLookup(const framework::Context& ctx, framework::ResourceData& d,
                             const ProviderConfig& c) {
  const int64_t org_id = d.Int("org_id");
  const std::string id = d.String("id");
  base::Status read = ComputeGroupController(c, ctx).ReadComplete(org_id, id, d);
  if (!read.ok()) return read;
  // A group whose record names no cloud has an empty one here, so that a
  // template over it reads "" (an import leaves it to the configuration).
  if (d.IsNull("cloud_provider")) (void)d.Set("cloud_provider", framework::Value::String(""));
  WriteEmptyBlocksWhereNull(d);
  return base::Status::Ok();
}

}  // namespace

framework::DataSource ComputeGroupDataSource(const framework::Block& group_schema) {
  framework::DataSource source = NewDataSource(GroupLookupSchema(group_schema), ReadGroupLookup);
  source.description =
      "One existing compute group, looked up by its organisation and id, with everything the "
      "service holds about it.";
  return source;
}

framework::DataSource ComputeGroupDataSource() {
  return ComputeGroupDataSource(ComputeGroupSchema());
}

}  // namespace tf
