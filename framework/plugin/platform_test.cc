// The platform layer's promises, checked the same way on every system: the
// Windows build runs this test under Wine (label `windows`).
#include "framework/plugin/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <tuple>

namespace framework::plugin::platform {
namespace {

// Everything until the end of input; fails the test on a read error.
std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[7];  // small, so that reads come back short
  while (true) {
    std::string error;
    int64_t n = ReadSome(fd, buffer, sizeof buffer, &error);
    EXPECT_GE(n, 0) << error;
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

TEST(PlatformTest, PipesCarryBytesUnchangedAndEndWithTheirWriteEnd) {
  // Line ends and NUL bytes must not be translated: the handshake line and
  // forwarded output are byte streams.
  const std::string texts[] = {"", "line\n", "crlf\r\nlone\rcr", std::string("nul\0byte", 8),
                               std::string(100000, 'x') + "\n"};
  for (const std::string& text : texts) {
    StatusOr<Pipe> pipe = OpenPipe();
    ASSERT_TRUE(pipe.ok()) << pipe.status().message();
    // A writer of its own: a large text fills the pipe before anyone reads.
    std::thread writer([&] {
      EXPECT_TRUE(WriteAll(pipe->write, text));
      Close(&pipe->write);
    });
    EXPECT_EQ(ReadToEnd(pipe->read), text) << "text of " << text.size() << " bytes";
    writer.join();
    EXPECT_EQ(pipe->write, -1);
    Close(&pipe->read);
    EXPECT_EQ(pipe->read, -1);
  }
}

TEST(PlatformTest, DuplicatesAreNewDescriptorsAboveTheStandardOnes) {
  StatusOr<Pipe> pipe = OpenPipe();
  ASSERT_TRUE(pipe.ok()) << pipe.status().message();
  int copy = Duplicate(pipe->write);
  ASSERT_GE(copy, 3);
  EXPECT_NE(copy, pipe->write);
  // The input ends only when every write end is closed.
  ASSERT_TRUE(WriteAll(copy, "via the copy"));
  Close(&pipe->write);
  ASSERT_TRUE(WriteAll(copy, ", still open"));
  Close(&copy);
  EXPECT_EQ(ReadToEnd(pipe->read), "via the copy, still open");
  Close(&pipe->read);
}

TEST(PlatformTest, ReplacedStandardOutputCarriesTheCLibraryAndStreams) {
  StatusOr<Pipe> pipe = OpenPipe();
  ASSERT_TRUE(pipe.ok()) << pipe.status().message();
  std::fflush(stdout);
  std::cout.flush();
  int saved = Duplicate(kStandardOutput);
  ASSERT_GE(saved, 0);
  ASSERT_TRUE(ReplaceStandardStream(kStandardOutput, pipe->write).ok());
  Close(&pipe->write);  // descriptor 1 is now the only write end

  std::fputs("printf\n", stdout);
  std::fflush(stdout);
  std::cout << "cout\n" << std::flush;
  WriteAll(kStandardOutput, "descriptor\n");

  // Putting the original back closes the pipe's last write end.
  ASSERT_TRUE(ReplaceStandardStream(kStandardOutput, saved).ok());
  Close(&saved);
  EXPECT_EQ(ReadToEnd(pipe->read), "printf\ncout\ndescriptor\n");
  Close(&pipe->read);
}

TEST(PlatformTest, LoopbackListenersTakeAPortExclusively) {
  Socket first = ListenOnLoopback(0);
  ASSERT_NE(first, kNoSocket);
  int port = LocalPort(first);
  ASSERT_GT(port, 0);
  // The port scan of the plugin's range relies on a taken port failing.
  Socket second = ListenOnLoopback(port);
  EXPECT_EQ(second, kNoSocket);
  if (second != kNoSocket) CloseSocket(second);
  ShutdownSocket(first);
  CloseSocket(first);

  Socket again = ListenOnLoopback(port);
  ASSERT_NE(again, kNoSocket) << "port " << port << " stayed taken after its listener closed";
  EXPECT_EQ(LocalPort(again), port);
  CloseSocket(again);
}

TEST(PlatformTest, UtcTimeAndLocalTimeAgreeWithTheOffset) {
  const std::time_t instants[] = {0, 951782400 /* 2000-02-29 */, 1798761599 /* 2026-12-31 */};
  for (std::time_t instant : instants) {
    std::tm utc{};
    UtcTime(instant, &utc);
    std::tm local{};
    long offset = 1 << 30;
    LocalTime(instant, &local, &offset);
    EXPECT_LE(offset < 0 ? -offset : offset, 14 * 3600) << instant;
    // The local fields are the UTC fields of the instant shifted by the offset.
    std::tm shifted{};
    UtcTime(instant + offset, &shifted);
    EXPECT_EQ(std::make_tuple(local.tm_year, local.tm_yday, local.tm_hour, local.tm_min),
              std::make_tuple(shifted.tm_year, shifted.tm_yday, shifted.tm_hour, shifted.tm_min))
        << instant;
  }
  std::tm epoch{};
  UtcTime(0, &epoch);
  EXPECT_EQ(std::make_tuple(epoch.tm_year, epoch.tm_mon, epoch.tm_mday, epoch.tm_hour),
            std::make_tuple(70, 0, 1, 0));
}

}  // namespace
}  // namespace framework::plugin::platform
