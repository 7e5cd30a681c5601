// The standard logger: plain-text lines on the process's standard error,
// each prefixed with the local date and time as "2006/01/02 15:04:05 ".
//
// Thread-safety: safe to call from any thread; each line is one write(2),
// so concurrent lines do not interleave.
#ifndef FRAMEWORK_STD_LOGGER_H_
#define FRAMEWORK_STD_LOGGER_H_

#include <string_view>

namespace framework {

// Writes `message` with the date prefix and a line end (added only when
// `message` lacks one) to file descriptor 2 as it is at the time of the call.
void LogStd(std::string_view message);

}  // namespace framework

#endif  // FRAMEWORK_STD_LOGGER_H_
