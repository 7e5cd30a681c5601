#include "pkg/client/connection_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace client {
namespace {

using namespace std::chrono_literals;

// The pool alone: handles are lent and handed back without any transfer,
// so what it keeps and closes shows in Idle().

ConnectionPoolOptions Options(std::size_t max_connections, std::size_t max_idle,
                              std::chrono::milliseconds linger) {
  ConnectionPoolOptions options;
  options.max_connections = max_connections;
  options.max_idle = max_idle;
  options.linger = linger;
  return options;
}

PooledHandle LendNow(ConnectionPool& pool) {
  PooledHandle handle;
  EXPECT_EQ(pool.Lend({}, 10ms, &handle), ConnectionPool::LendResult::kLent);
  return handle;
}

// Polls `done` for up to 10 s; whether it came true.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

TEST(ConnectionPoolTest, LendsAtMostMaxConnectionsAndTheRestWait) {
  ConnectionPool pool(Options(2, 2, 0ms));
  PooledHandle first = LendNow(pool);
  PooledHandle second = LendNow(pool);
  int asked = 0;
  PooledHandle third;
  EXPECT_EQ(pool.Lend([&] { return ++asked > 3; }, 1ms, &third),
            ConnectionPool::LendResult::kGaveUp);
  EXPECT_GT(asked, 3);

  // A handle handed back goes to the one waiting, connection and all.
  std::thread waiting([&] { third = LendNow(pool); });
  std::this_thread::sleep_for(20ms);
  pool.Connected(&first);
  pool.Return(first, /*reusable=*/true);
  waiting.join();
  EXPECT_EQ(third.easy, first.easy);
  EXPECT_FALSE(third.fresh);
  pool.Return(second, true);
  pool.Return(third, true);
  EXPECT_EQ(pool.Idle(), 2u);
}

TEST(ConnectionPoolTest, IdleHandlesBeyondTheKeptOnesLingerThenClose) {
  struct Case {
    const char* name;
    std::chrono::milliseconds linger;
    bool stop_reaper;
    std::size_t idle_at_once;
    std::size_t idle_later;
  };
  const Case cases[] = {
      {"no linger: closed as they come back", 0ms, false, 2, 2},
      {"linger: kept a moment, then closed", 100ms, false, 4, 2},
      {"reaper stopped: kept until the pool goes", 100ms, true, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionPool pool(Options(8, 2, c.linger));
    std::vector<PooledHandle> lent;
    for (int i = 0; i < 4; ++i) lent.push_back(LendNow(pool));
    for (PooledHandle& handle : lent) pool.Connected(&handle);
    for (const PooledHandle& handle : lent) pool.Return(handle, true);
    EXPECT_EQ(pool.Idle(), c.idle_at_once);
    if (c.stop_reaper) pool.StopReaper();
    std::this_thread::sleep_for(c.linger + 200ms);
    EXPECT_TRUE(Eventually([&] { return pool.Idle() == c.idle_later; })) << pool.Idle();
    // A handle handed back unusable is closed, whatever room there is.
    PooledHandle again = LendNow(pool);
    pool.Return(again, /*reusable=*/false);
    EXPECT_EQ(pool.Idle(), c.idle_later - 1);
  }
}

TEST(ConnectionPoolTest, AHeldUpHandshakeClosesTheIdleHandles) {
  ConnectionPool pool(Options(8, 2, 1h));
  // A handshake that took no time makes the allowance its minimum, 20 ms.
  std::vector<PooledHandle> lent;
  for (int i = 0; i < 3; ++i) lent.push_back(LendNow(pool));
  for (PooledHandle& handle : lent) pool.Connected(&handle);
  PooledHandle held_up = LendNow(pool);
  ASSERT_TRUE(held_up.fresh);
  // Handed back within its allowance, a handle stays (on a machine that
  // does not stall for 20 ms here); past it, the idle ones are closed, and
  // so is every one handed back while the handshake lasts.
  pool.Return(lent[0], true);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(Eventually([&] { return pool.Idle() == 0; })) << pool.Idle();
  pool.Return(lent[1], true);
  EXPECT_EQ(pool.Idle(), 0u);
  // Once it is through, handles stay again.
  pool.Connected(&held_up);
  pool.Return(lent[2], true);
  pool.Return(held_up, true);
  EXPECT_EQ(pool.Idle(), 2u);
}

}  // namespace
}  // namespace client
