/*
 * Checks how log lines are formatted and when they reach a descriptor. The formatting tests pass
 * fixed times, so results compare literally. The others give FrameworkLog the write end of a pipe
 * and read the text back: one steps through hold, warning, release and destruction, the other lets
 * writer threads compete while a reader empties the pipe.
 */
#include "framework/plugin/framework_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "base/json_quote.h"
#include "gtest/gtest.h"

namespace framework::plugin {
namespace {

using std::chrono::microseconds;
using std::chrono::system_clock;

TEST(FrameworkLogTest, TimestampHasMicrosecondsAndZone) {
  // 2026-12-16T02:03:04.123456Z
  system_clock::time_point t{microseconds(1797386584123456LL)};
  struct Case {
    long offset;
    std::string text;
  };
  // Offsets are in seconds, and zero prints as Z. The last row shifts by -19800 seconds, so 02:03
  // becomes 20:33 on the day before.
  const Case cases[] = {
      {0, "2026-12-16T02:03:04.123456Z"},
      {3600, "2026-12-16T03:03:04.123456+01:00"},
      {-(5 * 3600 + 30 * 60), "2026-12-15T20:33:04.123456-05:30"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatLogTimestamp(t, c.offset), c.text);
  EXPECT_EQ(FormatLogTimestamp(system_clock::time_point{microseconds(7)}, 0),
            "1970-01-01T00:00:00.000007Z");
}

TEST(FrameworkLogTest, MembersAreWrittenInKeyOrder) {
  EXPECT_EQ(FormatLogLine(LogLevel::kDebug, "plugin address",
                          {{"network", "tcp"}, {"address", "127.0.0.1:1"}}, "T"),
            "{\"@level\":\"debug\",\"@message\":\"plugin address\",\"@timestamp\":\"T\","
            "\"address\":\"127.0.0.1:1\",\"network\":\"tcp\"}\n");
  EXPECT_EQ(FormatLogLine(LogLevel::kTrace, "m", {{"count", int64_t{3}}}, "T"),
            "{\"@level\":\"trace\",\"@message\":\"m\",\"@timestamp\":\"T\",\"count\":3}\n");
  // Keys sort by byte value: '@' (0x40), then 'Z' (0x5A), then 'e' (0x65).
  EXPECT_EQ(FormatLogLine(LogLevel::kWarn, "m", {{"Zed", "z"}, {"err", "e"}}, "T"),
            "{\"@level\":\"warn\",\"@message\":\"m\",\"@timestamp\":\"T\",\"Zed\":\"z\",\"err\":"
            "\"e\"}\n");
}

TEST(FrameworkLogTest, EscapesTextIntoValidJson) {
  struct Case {
    std::string text, json;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"-----BEGIN\nX\r\n", "\"-----BEGIN\\nX\\r\\n\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"\xc3\xa9", "\"\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    std::string out;
    base::AppendJsonQuoted(c.text, &out);
    EXPECT_EQ(out, c.json);
  }
}

// What reaches the descriptor after each step, and in what order.
TEST(FrameworkLogTest, HeldLinesWaitForAWarningOrTheRelease) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The read end is made non-blocking, so an empty pipe ends the loop instead of waiting on a
  // write end that is still open.
  auto drain = [&] {
    std::string text;
    char buf[4096];
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
  };
  auto messages = [](const std::string& text) {
    std::vector<std::string> found;
    for (size_t at = 0; (at = text.find("\"@message\":\"", at)) != std::string::npos;) {
      // Skips the 12 characters of key, colon and opening quote. The value is cut at the next
      // quote, so messages here must not contain one.
      at += 12;
      found.push_back(text.substr(at, text.find('"', at) - at));
    }
    return found;
  };
  using Lines = std::vector<std::string>;
  {
    FrameworkLog log(fds[1]);
    log.Log(LogLevel::kInfo, "before");
    EXPECT_EQ(messages(drain()), Lines{"before"});
    log.Hold();
    log.Log(LogLevel::kInfo, "a");
    log.Log(LogLevel::kDebug, "b");
    EXPECT_EQ(messages(drain()), Lines{});
    log.Log(LogLevel::kWarn, "c");
    EXPECT_EQ(messages(drain()), (Lines{"a", "b", "c"}));
    // The warning let the held lines out but did not end the hold, so this line waits for
    // Release().
    log.Log(LogLevel::kTrace, "d");
    EXPECT_EQ(messages(drain()), Lines{});
    log.Release();
    EXPECT_EQ(messages(drain()), Lines{"d"});
    log.Log(LogLevel::kInfo, "after");
    EXPECT_EQ(messages(drain()), Lines{"after"});
    // Held with no release: leaving the scope destroys the log, which must still write the line.
    log.Hold();
    log.Log(LogLevel::kInfo, "at exit");
  }
  EXPECT_EQ(messages(drain()), Lines{"at exit"});
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(FrameworkLogTest, ConcurrentLinesDoNotInterleave) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FrameworkLog log(fds[1]);
  const std::string big(6000, 'x');  // longer than one atomic pipe write
  constexpr int kThreads = 4, kLines = 10;
  std::string received;
  // Must read while the writers run: 40 lines of over 6000 bytes exceed the usual 64 KiB pipe
  // capacity on Linux, so the writers would block and never be joined.
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < kLines; ++i) log.Log(LogLevel::kInfo, big);
    });
  }
  // Closing the write end after this gives the reader its end of file.
  for (auto& w : writers) w.join();
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  size_t lines = 0, start = 0;
  while (start < received.size()) {
    size_t end = received.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string line = received.substr(start, end - start);
    // Searching backwards from position 0 tests the prefix only; foreign bytes inside the long
    // message would fail here.
    EXPECT_EQ(line.rfind("{\"@level\":\"info\",\"@message\":\"" + big + "\",\"@timestamp\":\"", 0),
              0u);
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace framework::plugin
