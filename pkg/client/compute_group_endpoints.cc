// Compute group endpoints.
#include <string>
#include <string_view>

#include "pkg/client/client.h"

namespace client {
namespace {

std::string GroupsPath(std::string_view org_id) {
  return "orgs/" + std::string(org_id) + "/spotgroups";
}

// The words with which the service says that it does not know a group,
// in an error of its answer, under whatever HTTP status it sends them.
constexpr std::string_view kUnknownGroup = "Invalid ComputeGroup id";
// How the client writes a failure the service's answer reported (client.cc).
constexpr std::string_view kAnswerFailure = "Error processing request. [";

// A group is gone when the service says so, and only then: the failure is
// kNotFound when an error of the answer holds kUnknownGroup, whatever the
// status, even next to other errors. A 404 without those words says nothing
// about the group (a proxy's or a wrong path's "no route" for a group that
// still runs), so it is no kNotFound here. Other failures keep their code.
Status GroupNotFoundCoded(Status status) {
  if (status.ok()) return status;
  const std::string& text = status.message();
  const bool from_answer = std::string_view(text).starts_with(kAnswerFailure);
  if (from_answer && text.find(kUnknownGroup) != std::string::npos) {
    return Status::Error(StatusCode::kNotFound, text);
  }
  if (status.code() == StatusCode::kNotFound) return Status::Error(StatusCode::kUnknown, text);
  return status;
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
  if (!answer.ok()) return GroupNotFoundCoded(answer.status());
  return group;
}

Status Client::DeleteComputeGroup(std::string_view org_id, std::string_view group_id) const {
  const std::string query = EncodeQuery({{"cloud_resources", {"true"}}});
  return GroupNotFoundCoded(
      Delete(GroupsPath(org_id) + "/" + std::string(group_id) + "?" + query).status());
}

}  // namespace client
