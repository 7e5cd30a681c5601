// Organisation endpoints.
#include "pkg/client/org_endpoints.h"

#include <utility>

namespace client {

StatusOr<std::vector<Org>> ListOrgs(const Client& client) {
  JsonList<Org> orgs;
  auto answer = client.Get("orgs", Into(&orgs));
  if (!answer.ok())
    return Status::Error(answer.status().code(),
                         "Failed to get orgs for the user. " + answer.status().message());
  // An answer that leaves `orgs` unset still counts as success and gives an empty vector; the
  // check also keeps the dereference off an unset list.
  return orgs ? std::move(*orgs) : std::vector<Org>();
}

}  // namespace client
