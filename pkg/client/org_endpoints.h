// The organisation endpoint. See client.h for the failures every request
// can have.
//
// Thread-safety: as the client's.
#ifndef PKG_CLIENT_ORG_ENDPOINTS_H_
#define PKG_CLIENT_ORG_ENDPOINTS_H_

#include <vector>

#include "pkg/client/client.h"
#include "pkg/client/rule_records.h"

namespace client {

// Fails with "Failed to get orgs for the user. " before the request's error.
StatusOr<std::vector<Org>> ListOrgs(const Client& client);

}  // namespace client

#endif  // PKG_CLIENT_ORG_ENDPOINTS_H_
