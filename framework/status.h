// The framework's error values: Status and StatusOr (see base/status.h).
#ifndef FRAMEWORK_STATUS_H_
#define FRAMEWORK_STATUS_H_

#include "base/status.h"

namespace framework {

using Status = base::Status;
using StatusCode = base::StatusCode;
template <typename T>
using StatusOr = base::StatusOr<T>;

}  // namespace framework

#endif  // FRAMEWORK_STATUS_H_
