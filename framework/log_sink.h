// LogSink: where plain-text log lines go (for example the resource data's
// "[ERROR] setting state: ..."). The plugin server passes one to the
// provider service that writes to the standard error the process started
// with, rather than a process-wide setting; tests pass a CapturedLog
// (framework/sdk/testing) and read the lines back.
//
// Thread-safety: implementations must accept Write from any thread.
#ifndef FRAMEWORK_LOG_SINK_H_
#define FRAMEWORK_LOG_SINK_H_

#include <string_view>

namespace framework {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // One line; a line end is added when it lacks one.
  virtual void Write(std::string_view line) = 0;
};

// Writes each line to descriptor `fd` as one write(2), so that concurrent
// lines do not interleave, prefixed with the local date and time as
// "2006/01/02 15:04:05 ". The caller keeps `fd` open while the sink is in use.
class FdLogSink final : public LogSink {
 public:
  explicit FdLogSink(int fd) : fd_(fd) {}
  void Write(std::string_view line) override;

 private:
  const int fd_;
};

}  // namespace framework

#endif  // FRAMEWORK_LOG_SINK_H_
