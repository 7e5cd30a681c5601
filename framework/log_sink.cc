#include "framework/log_sink.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace framework {

void FdLogSink::Write(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);

  // One write per line, so that lines from concurrent calls do not interleave.
  std::string line(prefix, n);
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t written = ::write(fd_, p, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing log descriptor
    }
    p += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace framework
