#include "framework/plugin/stdio_forwarding.h"

#include <atomic>
#include <future>
#include <thread>

#include "gtest/gtest.h"

namespace framework::plugin {
namespace {

using namespace std::chrono_literals;

TEST(StdioHubTest, HandsOverChunksInOrderWithTheirChannel) {
  StdioHub hub;
  hub.Push(::plugin::StdioData::STDOUT, "one");
  hub.Push(::plugin::StdioData::STDERR, "two");
  ::plugin::StdioData chunk;
  ASSERT_TRUE(hub.Pop(&chunk, 1s));
  EXPECT_EQ(chunk.channel(), ::plugin::StdioData::STDOUT);
  EXPECT_EQ(chunk.data(), "one");
  ASSERT_TRUE(hub.Pop(&chunk, 1s));
  EXPECT_EQ(chunk.channel(), ::plugin::StdioData::STDERR);
  EXPECT_EQ(chunk.data(), "two");
  // Nothing left: the wait ends empty-handed, and the hub is still open.
  EXPECT_FALSE(hub.Pop(&chunk, 10ms));
  EXPECT_FALSE(hub.closed());
}

TEST(StdioHubTest, FullHubHoldsWritersBackUntilReadOrClosed) {
  StdioHub hub;
  // Fill it from a writer thread; the writer must stall, not grow the queue.
  std::atomic<int> pushed{0};
  std::thread writer([&] {
    for (int i = 0; i < 1000; ++i) {
      hub.Push(::plugin::StdioData::STDOUT, std::to_string(i));
      ++pushed;
    }
  });
  std::this_thread::sleep_for(100ms);
  int stalled_at = pushed.load();
  EXPECT_LT(stalled_at, 1000);

  // Reading makes room.
  ::plugin::StdioData chunk;
  ASSERT_TRUE(hub.Pop(&chunk, 1s));
  EXPECT_EQ(chunk.data(), "0");
  std::this_thread::sleep_for(50ms);
  EXPECT_GT(pushed.load(), stalled_at);

  // Closing releases the writer; what it pushes afterwards is dropped.
  hub.Close();
  writer.join();
  EXPECT_EQ(pushed.load(), 1000);
  EXPECT_TRUE(hub.closed());
  EXPECT_FALSE(hub.Pop(&chunk, 10ms));
}

TEST(StdioHubTest, CloseWakesAWaitingReader) {
  StdioHub hub;
  auto reader = std::async(std::launch::async, [&] {
    ::plugin::StdioData chunk;
    return hub.Pop(&chunk, 30s);
  });
  std::this_thread::sleep_for(50ms);
  hub.Close();
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(reader.get());
}

}  // namespace
}  // namespace framework::plugin
