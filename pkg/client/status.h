// The service client's error values: Status and StatusOr (see
// base/status.h). Their text reaches the user verbatim; their code is set
// where the error is made (the transport, the envelope, the decoder) and
// kept by every wrapping.
#ifndef PKG_CLIENT_STATUS_H_
#define PKG_CLIENT_STATUS_H_

#include "base/status.h"

namespace client {

using Status = base::Status;
using StatusCode = base::StatusCode;
template <typename T>
using StatusOr = base::StatusOr<T>;

}  // namespace client

#endif  // PKG_CLIENT_STATUS_H_
