// The compute group endpoints: paths under orgs/{org}/spotgroups. Each
// takes the client that sends it; see client.h for the failures every
// request can have.
//
// Thread-safety: as the client's.
#ifndef PKG_CLIENT_COMPUTE_GROUP_ENDPOINTS_H_
#define PKG_CLIENT_COMPUTE_GROUP_ENDPOINTS_H_

#include <string_view>

#include "pkg/client/client.h"
#include "pkg/client/compute_group_records.h"

namespace client {

// Saves (creates or updates) `group`; the answer is decoded into it.
Status SaveComputeGroup(const Client& client, ComputeGroup* group);
// Both fail with kNotFound when the service says that it does not know the
// group ("Invalid ComputeGroup id" in an error of its answer, under any HTTP
// status), and never for a status alone: a 404 without those words fails
// with kUnknown.
StatusOr<ComputeGroup> GetComputeGroup(const Client& client, std::string_view org_id,
                                       std::string_view group_id);
// Also asks the service to remove the group's cloud resources. A retry
// answered that the group is unknown succeeds: the attempt whose answer was
// lost deleted it.
Status DeleteComputeGroup(const Client& client, std::string_view org_id, std::string_view group_id);

}  // namespace client

#endif  // PKG_CLIENT_COMPUTE_GROUP_ENDPOINTS_H_
