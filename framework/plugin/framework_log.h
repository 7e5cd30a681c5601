// The plugin framework's own log: one JSON object per line, written to the
// standard error that the process had at start (the host parses it), with
// the members "@level", "@message", "@timestamp" and the event's fields, all
// in key order.
//
// Thread-safety: any method may be called from any thread; lines never
// interleave.
#ifndef FRAMEWORK_PLUGIN_FRAMEWORK_LOG_H_
#define FRAMEWORK_PLUGIN_FRAMEWORK_LOG_H_

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

namespace framework::plugin {

enum class LogLevel { kTrace, kDebug, kInfo, kWarn, kError };

struct LogField {
  std::string_view key;
  std::variant<std::string_view, int64_t> value;
};

class FrameworkLog {
 public:
  // Writes to `fd`, which the caller keeps open for the life of the log.
  explicit FrameworkLog(int fd) : fd_(fd) {}
  // Writes what is held.
  ~FrameworkLog() { Release(); }
  FrameworkLog(const FrameworkLog&) = delete;
  FrameworkLog& operator=(const FrameworkLog&) = delete;

  void Log(LogLevel level, std::string_view message, std::initializer_list<LogField> fields = {});

  // From now until Release, lines below kWarn are kept, stamped with their
  // own time, rather than written. A warning or an error writes the kept
  // lines and itself at once, in order. Start-up holds its informational
  // lines until the handshake line is out: each write would wake the host's
  // log reader while the host waits for that line, which costs the start
  // more than the writing does.
  void Hold();
  // Writes the kept lines in one write and stops keeping them.
  void Release();

  int fd() const { return fd_; }

 private:
  const int fd_;
  std::mutex write_mu_;
  bool holding_ = false;  // guarded by write_mu_
  std::string held_;      // guarded by write_mu_
};

// One log line, line end included. `timestamp` is the text of "@timestamp".
std::string FormatLogLine(LogLevel level, std::string_view message,
                          std::initializer_list<LogField> fields, std::string_view timestamp);

// RFC 3339 with microseconds and the zone offset, "Z" for UTC, e.g.
// 2026-12-16T02:03:04.123456+01:00.
std::string FormatLogTimestamp(std::chrono::system_clock::time_point time, long utc_offset_seconds);

// The current local time in that form.
std::string LocalLogTimestamp();

}  // namespace framework::plugin

#endif  // FRAMEWORK_PLUGIN_FRAMEWORK_LOG_H_
