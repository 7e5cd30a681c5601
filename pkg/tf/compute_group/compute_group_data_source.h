// The qz_compute_group data source: one existing compute group, named by its
// organisation (`org_id`) and its id (`id`). It reads what an import of the
// resource type reads into the resource type's attributes, all computed
// here but those two; `account_identifier`, which the service does not keep,
// is not offered.
#ifndef PKG_TF_COMPUTE_GROUP_COMPUTE_GROUP_DATA_SOURCE_H_
#define PKG_TF_COMPUTE_GROUP_COMPUTE_GROUP_DATA_SOURCE_H_

#include "framework/sdk/provider.h"
#include "framework/sdk/schema.h"

namespace tf {

// A new definition of the data source, with fresh schema objects, derived
// from `group_schema`, the resource type's attributes as
// ComputeGroupSchema() makes them: the provider hands over the block its
// resource type already holds.
framework::DataSource ComputeGroupDataSource(const framework::Block& group_schema);
// The same from a ComputeGroupSchema() of its own.
framework::DataSource ComputeGroupDataSource();

}  // namespace tf

#endif  // PKG_TF_COMPUTE_GROUP_COMPUTE_GROUP_DATA_SOURCE_H_
