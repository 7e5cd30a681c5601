// The qz_compute_group resource type: a compute group of the service with
// its capacity, instance types, placement, scripts, tags and AWS settings.
// Every change is an update in place. An existing group is imported by
// "<org_id>/<group id>", since the group's lookup needs its organisation.
#ifndef PKG_TF_COMPUTE_GROUP_COMPUTE_GROUP_RESOURCE_H_
#define PKG_TF_COMPUTE_GROUP_COMPUTE_GROUP_RESOURCE_H_

#include "base/status.h"
#include "framework/sdk/context.h"
#include "framework/sdk/provider.h"
#include "framework/sdk/resource_data.h"
#include "pkg/tf/provider_config.h"

namespace tf {

// A new definition of the resource type, with fresh schema objects.
framework::Resource ComputeGroupResource();

// The resource type's attributes (without the framework's `id`), fresh on
// every call; the compute group data source derives its own from them.
framework::Block ComputeGroupSchema();

// The operations, as bodies for tf::Operation.
base::Status CreateComputeGroup(const framework::Context& ctx, framework::ResourceData& d,
                                const ProviderConfig& c);
// A read keeps the resource, reporting the error, when the service no
// longer knows the group: `terraform destroy -refresh=false` removes it.
base::Status ReadComputeGroup(const framework::Context& ctx, framework::ResourceData& d,
                              const ProviderConfig& c);
// The same save as a create, carrying the ID.
base::Status UpdateComputeGroup(const framework::Context& ctx, framework::ResourceData& d,
                                const ProviderConfig& c);
base::Status DeleteComputeGroup(const framework::Context& ctx, framework::ResourceData& d,
                                const ProviderConfig& c);
// Fills resource data that holds only the import ID "<org_id>/<group id>"
// from the group the service holds. account_identifier never reaches the
// service, so it stays unset.
base::Status ImportComputeGroup(const framework::Context& ctx, framework::ResourceData& d,
                                const ProviderConfig& c);

}  // namespace tf

#endif  // PKG_TF_COMPUTE_GROUP_COMPUTE_GROUP_RESOURCE_H_
