// Compute group endpoints.
#include "pkg/client/client.h"

namespace client {
namespace {

std::string GroupsPath(std::string_view org_id) {
  return "orgs/" + std::string(org_id) + "/spotgroups";
}

}  // namespace

Status Client::SaveComputeGroup(SpotGroup* group) const {
  // The request wraps a copy; the answer lands in the caller's record.
  SpotGroupSaveRequest request{*group};
  return Post(GroupsPath(group->OrgID), AsPayload(request), Into(group)).status();
}

StatusOr<SpotGroup> Client::GetComputeGroup(std::string_view org_id,
                                                 std::string_view group_id) const {
  SpotGroup group;
  auto answer = Get(GroupsPath(org_id) + "/" + std::string(group_id), Into(&group));
  if (!answer.ok()) return answer.status();
  return group;
}

Status Client::DeleteComputeGroup(std::string_view org_id, std::string_view group_id) const {
  const std::string query = EncodeQuery({{"cloud_resources", {"true"}}});
  return Delete(GroupsPath(org_id) + "/" + std::string(group_id) + "?" + query).status();
}

}  // namespace client
