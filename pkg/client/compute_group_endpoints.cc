// Compute group endpoints.
#include "pkg/client/client.h"

namespace client {
namespace {

std::string GroupsPath(std::string_view org_id) {
  return "orgs/" + std::string(org_id) + "/spotgroups";
}

// The service answers a group id it does not know with HTTP 400, as it
// answers a malformed request, and the one envelope error
// "Invalid ComputeGroup id: ID": that error naming the id asked for is what
// makes the failure kNotFound. A 404 is kNotFound already.
Status GroupNotFoundCoded(Status status, std::string_view group_id) {
  if (status.code() != StatusCode::kInvalidArgument) return status;
  const std::string gone =
      "Error processing request. [Invalid ComputeGroup id: " + std::string(group_id) + "]";
  if (status.message() != gone) return status;
  return Status::Error(StatusCode::kNotFound, status.message());
}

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
  auto answer = Get(GroupsPath(org_id) + "/" + std::string(group_id), Into(&group));
  if (!answer.ok()) return GroupNotFoundCoded(answer.status(), group_id);
  return group;
}

Status Client::DeleteComputeGroup(std::string_view org_id, std::string_view group_id) const {
  const std::string query = EncodeQuery({{"cloud_resources", {"true"}}});
  // The service's words for a group it does not know, whatever the status.
  auto gone = [](long, const Status& error) {
    return error.message().find("Invalid ComputeGroup id") != std::string::npos;
  };
  return GroupNotFoundCoded(
      DeleteUnlessDoneBefore(GroupsPath(org_id) + "/" + std::string(group_id) + "?" + query, gone)
          .status(),
      group_id);
}

}  // namespace client
