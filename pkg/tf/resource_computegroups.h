// The qz_compute_group resource type: a compute group of the service with
// its capacity, instance types, placement, scripts, tags and AWS settings.
// Every change is an update in place; the type cannot be imported.
#ifndef PKG_TF_RESOURCE_COMPUTEGROUPS_H_
#define PKG_TF_RESOURCE_COMPUTEGROUPS_H_

#include "base/status.h"
#include "framework/sdk/context.h"
#include "framework/sdk/provider.h"
#include "framework/sdk/resource_data.h"
#include "pkg/tf/provider.h"

namespace tf {

// A new definition of the resource type, with fresh schema objects.
framework::Resource resourceComputeGroup();

// The operations, as bodies for tf::Operation.
base::Status resourceComputeGroupCreate(const framework::Context& ctx, framework::ResourceData& d,
                                        const config& c);
// A read keeps the resource, reporting the error, when the service no
// longer knows the group: `terraform destroy -refresh=false` removes it.
base::Status resourceComputeGroupRead(const framework::Context& ctx, framework::ResourceData& d,
                                      const config& c);
// The same save as a create, carrying the ID.
base::Status resourceComputeGroupUpdate(const framework::Context& ctx, framework::ResourceData& d,
                                        const config& c);
base::Status resourceComputeGroupDelete(const framework::Context& ctx, framework::ResourceData& d,
                                        const config& c);

}  // namespace tf

#endif  // PKG_TF_RESOURCE_COMPUTEGROUPS_H_
