#include "framework/plugin/stdio_forwarding.h"

#include <atomic>
#include <chrono>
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

// Waits, with a deadline no busy machine reaches, until `pushed` is at
// least `count`; then lets a writer that ignores the cap run on for a moment,
// so that going past `count` shows. Returns the count seen last.
int PushedOnceSettled(const std::atomic<int>& pushed, int count) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (pushed.load() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(20ms);
  return pushed.load();
}

TEST(StdioHubTest, FullHubHoldsWritersBackUntilReadOrClosed) {
  constexpr int kCap = static_cast<int>(StdioHub::kMaxQueuedChunks);
  constexpr int kWrites = kCap + 100;
  StdioHub hub;
  // Fill it from a writer thread; the writer must stall at the cap, not grow
  // the queue.
  std::atomic<int> pushed{0};
  std::thread writer([&] {
    for (int i = 0; i < kWrites; ++i) {
      hub.Push(::plugin::StdioData::STDOUT, std::to_string(i));
      ++pushed;
    }
  });
  EXPECT_EQ(PushedOnceSettled(pushed, kCap), kCap);

  // Each read makes room for exactly one more, taken in order.
  ::plugin::StdioData chunk;
  for (int read = 1; read <= 2; ++read) {
    ASSERT_TRUE(hub.Pop(&chunk, 1s));
    EXPECT_EQ(chunk.data(), std::to_string(read - 1));
    EXPECT_EQ(PushedOnceSettled(pushed, kCap + read), kCap + read);
  }

  // Closing releases the writer; what it pushes afterwards is dropped.
  hub.Close();
  writer.join();
  EXPECT_EQ(pushed.load(), kWrites);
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
