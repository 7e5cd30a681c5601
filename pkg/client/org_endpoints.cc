// Organisation endpoints.
#include "pkg/client/client.h"

namespace client {

StatusOr<std::vector<Org>> Client::ListOrgs() const {
  JsonList<Org> orgs;
  auto answer = Get("orgs", Into(&orgs));
  if (!answer.ok())
    return Status::Error(answer.status().code(),
                         "Failed to get orgs for the user. " + answer.status().message());
  return orgs ? std::move(*orgs) : std::vector<Org>();
}

}  // namespace client
