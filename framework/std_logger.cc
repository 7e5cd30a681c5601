/*
 * Formats a log message as one dated line and writes it straight to a descriptor. The line is put
 * together in full before writing; the loop resumes after a partial or interrupted write and drops
 * the rest on other errors.
 */
#include "framework/std_logger.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <string>

namespace framework {
namespace {

// Atomic because the descriptor may be changed while other threads log.
std::atomic<int> std_logger_fd{STDERR_FILENO};

}  // namespace

void SetStdLoggerFd(int fd) { std_logger_fd.store(fd, std::memory_order_relaxed); }

void LogStd(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);

  std::string line(prefix, n);
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');

  const int fd = std_logger_fd.load(std::memory_order_relaxed);
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t written = ::write(fd, p, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing standard error
    }
    p += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace framework
