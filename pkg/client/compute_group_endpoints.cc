// Compute group endpoints.
#include "pkg/client/compute_group_endpoints.h"

#include <string>
#include <string_view>

namespace client {
namespace {

std::string GroupsPath(std::string_view org_id) {
  return "orgs/" + std::string(org_id) + "/spotgroups";
}

// The service's words for a group it does not know, in an error of its
// answer, under whatever HTTP status it sends them (400 mostly, as for a
// malformed request). A 404 without them says nothing about the group: a
// proxy's or a wrong path's "no route" for a group that still runs.
constexpr NotFoundWhen kUnknownGroup{"Invalid ComputeGroup id"};

}  // namespace

Status SaveComputeGroup(const Client& client, ComputeGroup* group) {
  // The request wraps a copy; the answer lands in the caller's record.
  ComputeGroupSaveRequest request{*group};
  // A group with an id is an update: sending it again saves the same group.
  // Without one the service makes a new group each time it gets it.
  return client
      .Post(GroupsPath(group->OrgID), AsPayload(request), Into(group),
            group->ID.empty() ? Repeatable::kNo : Repeatable::kYes)
      .status();
}

StatusOr<ComputeGroup> GetComputeGroup(const Client& client, std::string_view org_id,
                                       std::string_view group_id) {
  ComputeGroup group;
  auto answer =
      client.Get(GroupsPath(org_id) + "/" + std::string(group_id), Into(&group), kUnknownGroup);
  if (!answer.ok()) return answer.status();
  return group;
}

Status DeleteComputeGroup(const Client& client, std::string_view org_id,
                          std::string_view group_id) {
  const std::string query = EncodeQuery({{"cloud_resources", {"true"}}});
  return client
      .Delete(GroupsPath(org_id) + "/" + std::string(group_id) + "?" + query, kUnknownGroup)
      .status();
}

}  // namespace client
