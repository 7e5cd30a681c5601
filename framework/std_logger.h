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
// `message` lacks one) to the standard logger's descriptor.
void LogStd(std::string_view message);

// Routes the standard logger to `fd` (2, the current standard error, until
// this is called). Like the standard error itself this setting is
// process-wide: the plugin server points it at the standard error the
// process had at start before descriptor 2 becomes the stdio pipe. The
// caller keeps `fd` open while it is in use.
void SetStdLoggerFd(int fd);

}  // namespace framework

#endif  // FRAMEWORK_STD_LOGGER_H_
