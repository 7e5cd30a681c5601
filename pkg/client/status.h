// The service client's error values: Status and StatusOr (see
// base/status.h). Their whole meaning is the message text, which reaches the
// user verbatim.
#ifndef PKG_CLIENT_STATUS_H_
#define PKG_CLIENT_STATUS_H_

#include "base/status.h"

namespace client {

using Status = base::Status;
template <typename T>
using StatusOr = base::StatusOr<T>;

}  // namespace client

#endif  // PKG_CLIENT_STATUS_H_
