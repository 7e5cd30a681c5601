// Compute group endpoints.
#include <string>
#include <string_view>

#include "pkg/client/client.h"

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

Status Client::SaveComputeGroup(ComputeGroup* group) const {
  // The request wraps a copy; the answer lands in the caller's record.
  ComputeGroupSaveRequest request{*group};
  // A group with an id is an update: sending it again saves the same group.
  // Without one the service makes a new group each time it gets it.
  return Post(GroupsPath(group->OrgID), AsPayload(request), Into(group),
              group->ID.empty() ? Repeatable::kNo : Repeatable::kYes)
      .status();
}

StatusOr<ComputeGroup> Client::GetComputeGroup(std::string_view org_id,
                                               std::string_view group_id) const {
  ComputeGroup group;
  auto answer = Get(GroupsPath(org_id) + "/" + std::string(group_id), Into(&group), kUnknownGroup);
  if (!answer.ok()) return answer.status();
  return group;
}

Status Client::DeleteComputeGroup(std::string_view org_id, std::string_view group_id) const {
  const std::string query = EncodeQuery({{"cloud_resources", {"true"}}});
  return Delete(GroupsPath(org_id) + "/" + std::string(group_id) + "?" + query, kUnknownGroup)
      .status();
}

}  // namespace client
