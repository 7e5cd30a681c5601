/*
 * Formats log events as JSON lines and writes them to a file descriptor. Log builds the complete
 * line first, then takes the mutex and either keeps the line in held_ or writes it, together with
 * anything kept before. Hold and Release switch the keeping on and off under the same mutex, and
 * the destructor goes through Release, so kept lines are still written.
 */
#include "framework/plugin/framework_log.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "base/json_quote.h"
#include "framework/plugin/platform.h"

namespace framework::plugin {
namespace {

std::string_view LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kTrace:
      return "trace";
    case LogLevel::kDebug:
      return "debug";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kWarn:
      return "warn";
    case LogLevel::kError:
      return "error";
  }
  return "error";
}

}  // namespace

std::string FormatLogTimestamp(std::chrono::system_clock::time_point time,
                               long utc_offset_seconds) {
  using namespace std::chrono;
  auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
  long long seconds = micros / 1000000;
  long long fraction = micros % 1000000;
  // Division truncates toward zero, so times before 1970 can leave a negative fraction. For -1
  // microsecond, 0 seconds and -1 become -1 second and 999999, that is 23:59:59.999999 of the day
  // before.
  if (fraction < 0) fraction += 1000000, seconds -= 1;
  // With the offset added in, the UTC breakdown yields the local clock's fields.
  std::time_t shifted = static_cast<std::time_t>(seconds + utc_offset_seconds);
  std::tm fields{};
  platform::UtcTime(shifted, &fields);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &fields);
  std::string text(buf, n);
  std::snprintf(buf, sizeof buf, ".%06lld", fraction);
  text += buf;
  if (utc_offset_seconds == 0) {
    text += 'Z';
  } else {
    long offset = utc_offset_seconds;
    char sign = offset < 0 ? '-' : '+';
    // The sign is already taken, so the magnitude alone is split: -12600 gives 3 hours and 30
    // minutes, printed as -03:30.
    if (offset < 0) offset = -offset;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, offset / 3600, (offset / 60) % 60);
    text += buf;
  }
  return text;
}

std::string LocalLogTimestamp() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  long utc_offset = 0;
  platform::LocalTime(seconds, &local, &utc_offset);
  return FormatLogTimestamp(now, utc_offset);
}

std::string FormatLogLine(LogLevel level, std::string_view message,
                          std::initializer_list<LogField> fields, std::string_view timestamp) {
  std::vector<LogField> members = {
      {"@level", LevelName(level)},
      {"@message", message},
      {"@timestamp", timestamp},
  };
  members.insert(members.end(), fields.begin(), fields.end());
  // Stable, so that fields sharing a key keep the order they were passed in.
  std::stable_sort(members.begin(), members.end(),
                   [](const LogField& a, const LogField& b) { return a.key < b.key; });
  std::string line = "{";
  for (const LogField& member : members) {
    if (line.size() > 1) line.push_back(',');
    base::AppendJsonQuoted(member.key, &line);
    line.push_back(':');
    if (const auto* text = std::get_if<std::string_view>(&member.value)) {
      base::AppendJsonQuoted(*text, &line);
    } else {
      line += std::to_string(std::get<int64_t>(member.value));
    }
  }
  line += "}\n";
  return line;
}

void FrameworkLog::Log(LogLevel level, std::string_view message,
                       std::initializer_list<LogField> fields) {
  std::string line = FormatLogLine(level, message, fields, LocalLogTimestamp());
  std::lock_guard<std::mutex> lock(write_mu_);
  // A warning or error falls through while holding_ stays set, so later informational lines are
  // kept again until Release.
  if (holding_ && level < LogLevel::kWarn) {
    held_ += line;
    return;
  }
  if (!held_.empty()) {
    // The kept lines go in front, so that a single WriteAll call carries everything in order.
    line.insert(0, held_);
    held_.clear();
  }
  platform::WriteAll(fd_, line);  // a failing log has nowhere else to go
}

void FrameworkLog::Hold() {
  std::lock_guard<std::mutex> lock(write_mu_);
  holding_ = true;
}

void FrameworkLog::Release() {
  std::lock_guard<std::mutex> lock(write_mu_);
  holding_ = false;
  if (held_.empty()) return;
  platform::WriteAll(fd_, held_);
  held_.clear();
}

}  // namespace framework::plugin
