#include "pkg/client/connection_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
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

// `count` handles through their handshake and handed back, the first of
// them the least recently used.
std::vector<PooledHandle> MakeIdle(ConnectionPool& pool, int count) {
  std::vector<PooledHandle> handles;
  for (int i = 0; i < count; ++i) handles.push_back(LendNow(pool));
  for (PooledHandle& handle : handles) pool.Connected(&handle);
  for (const PooledHandle& handle : handles) pool.Return(handle, /*reusable=*/true);
  return handles;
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
  EXPECT_EQ(pool.Waiting(), 0u);

  // A handle handed back goes to the one waiting, connection and all. The
  // waiter's own look comes only every 30 s, so only the hand-back's wake-up
  // can get it going before the deadline below.
  std::future<void> waiting = std::async(std::launch::async, [&] {
    ASSERT_EQ(pool.Lend({}, 30s, &third), ConnectionPool::LendResult::kLent);
  });
  ASSERT_TRUE(Eventually([&] { return pool.Waiting() == 1; }));
  pool.Connected(&first);
  pool.Return(first, /*reusable=*/true);
  EXPECT_EQ(waiting.wait_for(20s), std::future_status::ready)
      << "the waiter was not woken when a handle came back";
  waiting.get();
  EXPECT_EQ(pool.Waiting(), 0u);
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
    bool stop_reaper;  // before the handles come back
    // Idle after four come back; checked at once only where nothing can
    // have closed them yet (no linger, a linger of an hour, no reaper).
    std::optional<std::size_t> idle_at_once;
    std::size_t idle_later;
  };
  const Case cases[] = {
      {"no linger: closed as they come back", 0ms, false, 2, 2},
      {"a linger: all kept within it", 1h, false, 4, 4},
      {"a short linger: closed once it is over", 100ms, false, std::nullopt, 2},
      {"reaper stopped: kept until the pool goes", 100ms, true, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionPool pool(Options(8, 2, c.linger));
    if (c.stop_reaper) pool.StopReaper();
    MakeIdle(pool, 4);
    if (c.idle_at_once) {
      EXPECT_EQ(pool.Idle(), *c.idle_at_once);
    }
    // Past the short linger, so that a handle it should close has had time
    // to be; the long one is not over before the pool goes.
    if (c.linger < 1h) std::this_thread::sleep_for(c.linger + 200ms);
    EXPECT_TRUE(Eventually([&] { return pool.Idle() == c.idle_later; })) << pool.Idle();
    // A handle handed back unusable is closed, whatever room there is.
    PooledHandle again = LendNow(pool);
    pool.Return(again, /*reusable=*/false);
    EXPECT_EQ(pool.Idle(), c.idle_later - 1);
    // Each closing is counted by its cause: with no linger the two beyond
    // the kept ones were not kept.
    const ConnectionPoolCounts counts = pool.Counts();
    EXPECT_EQ(counts.closed_lingering, c.linger > 0ms ? 4 - c.idle_later : 0u);
    EXPECT_EQ(counts.closed_on_return, c.linger > 0ms ? 1u : 3u);
    EXPECT_EQ(counts.closed_quiet, 0u);
  }
}

// The linger runs once the pool is out of use: while requests keep coming,
// however few at a time and however long one idle connection sits unused
// between them (a loaded machine stretches the gaps between one operation
// and the next), the next wave finds every connection the last one opened.
// The clock is the test's, and it moves only where the test moves it.
TEST(ConnectionPoolTest, LingeringHandlesStayWhileThePoolIsInUse) {
  using TimePoint = std::chrono::steady_clock::time_point;
  TimePoint now{};
  ConnectionPoolOptions options = Options(8, 2, 1s);
  options.clock = [&now] { return now; };
  ConnectionPool pool(options);
  std::vector<PooledHandle> made = MakeIdle(pool, 4);
  ASSERT_EQ(pool.Idle(), 4u);

  struct Step {
    const char* name;
    std::function<void()> act;  // then the clock moves on by `later`
    std::chrono::milliseconds later;
    std::size_t idle;  // after CloseLingering
    // When the lingering ones are due then, from now; none: nothing is.
    std::optional<std::chrono::milliseconds> due_in;
  };
  auto one_request = [&] {
    PooledHandle used = LendNow(pool);
    pool.Return(used, /*reusable=*/true);
  };
  PooledHandle held;
  const Step steps[] = {
      {"one request, the next almost a linger later", one_request, 999ms, 4, 1ms},
      {"another: the other three have sat unused for two lingers", one_request, 999ms, 4, 1ms},
      {"a request that takes an hour keeps the pool in use", [&] { held = LendNow(pool); }, 1h, 3,
       std::nullopt},
      {"handed back: the linger starts from there", [&] { pool.Return(held, true); }, 999ms, 4,
       1ms},
      {"a linger after the last hand-back: down to the two kept", [] {}, 1ms, 2, std::nullopt},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    now += step.later;
    const TimePoint next = pool.CloseLingering();
    EXPECT_EQ(pool.Idle(), step.idle);
    EXPECT_EQ(next, step.due_in ? now + *step.due_in : TimePoint::max());
  }
  EXPECT_EQ(pool.Counts().closed_lingering, 2u);
  EXPECT_EQ(pool.Counts().made, 4u);
  // The two kept are the most recently used: the handle lent over and over.
  PooledHandle next = LendNow(pool);
  EXPECT_EQ(next.easy, made[3].easy);
  pool.Return(next, true);
}

// A new connection whose handshake hears nothing, while none of ours is busy
// at the server and the idle ones sit untouched, may be waiting for a server
// thread that they hold: its second such look closes the least recently
// used one. Anything that shows the server is not stuck on us stops it.
TEST(ConnectionPoolTest, AnUnheardHandshakeClosesAnIdleHandleOnlyWhileNothingMoves) {
  struct Case {
    const char* name;
    // Runs between the two looks, on a pool holding two idle handles and
    // the handle in its handshake.
    std::function<void(ConnectionPool& pool, PooledHandle* connecting)> between;
    bool closes;
  };
  const Case cases[] = {
      {"nothing moves: the oldest idle handle is closed", [](ConnectionPool&, PooledHandle*) {},
       true},
      {"a handle is lent and handed back between the looks",
       [](ConnectionPool& pool, PooledHandle*) {
         PooledHandle used = LendNow(pool);
         pool.Return(used, /*reusable=*/true);
       },
       false},
      {"the handshake got through",
       [](ConnectionPool& pool, PooledHandle* connecting) { pool.Connected(connecting); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionPool pool(Options(8, 2, 1h));
    // Handed back after the handshake began, as idle handles are lent first.
    PooledHandle connecting = LendNow(pool);
    ASSERT_TRUE(connecting.fresh);
    std::vector<PooledHandle> idle = MakeIdle(pool, 2);
    EXPECT_FALSE(pool.HandshakeQuiet(&connecting)) << "a first look only takes note";
    c.between(pool, &connecting);
    EXPECT_EQ(pool.HandshakeQuiet(&connecting), c.closes);
    EXPECT_EQ(pool.Idle(), c.closes ? 1u : 2u);
    EXPECT_EQ(pool.Counts().closed_quiet, c.closes ? 1u : 0u);
    if (c.closes) {
      // The most recently used one stays, and is lent next.
      PooledHandle next = LendNow(pool);
      EXPECT_EQ(next.easy, idle[1].easy);
      pool.Return(next, true);
      // Closing counts as a move: the next look only takes note again.
      EXPECT_FALSE(pool.HandshakeQuiet(&connecting));
    }
    pool.Connected(&connecting);
    pool.Return(connecting, true);
  }

  {
    // The server once carried three of ours at once; two idle cannot hold
    // every thread it has, so a quiet handshake is merely slow.
    ConnectionPool pool(Options(8, 2, 1h));
    PooledHandle connecting = LendNow(pool);
    std::vector<PooledHandle> carried;
    for (int i = 0; i < 3; ++i) carried.push_back(LendNow(pool));
    for (PooledHandle& handle : carried) pool.Connected(&handle);
    pool.Return(carried[0], /*reusable=*/false);
    pool.Return(carried[1], true);
    pool.Return(carried[2], true);
    for (int look = 0; look < 3; ++look) EXPECT_FALSE(pool.HandshakeQuiet(&connecting));
    EXPECT_EQ(pool.Idle(), 2u);
    pool.Return(connecting, false);
  }

  {
    // A request waiting in the pool takes an idle handle as soon as it runs
    // (here its check holds it back until the looks are done).
    ConnectionPool pool(Options(3, 2, 1h));
    PooledHandle connecting = LendNow(pool);
    std::vector<PooledHandle> lent = {LendNow(pool), LendNow(pool)};
    for (PooledHandle& handle : lent) pool.Connected(&handle);
    std::promise<void> looked;
    std::shared_future<void> go_on = looked.get_future().share();
    PooledHandle taken;
    std::thread waiter([&] {
      EXPECT_EQ(pool.Lend([&] { return go_on.wait(), false; }, 10ms, &taken),
                ConnectionPool::LendResult::kLent);
    });
    ASSERT_TRUE(Eventually([&] { return pool.Waiting() == 1; }));
    for (const PooledHandle& handle : lent) pool.Return(handle, true);
    for (int look = 0; look < 3; ++look) EXPECT_FALSE(pool.HandshakeQuiet(&connecting));
    EXPECT_EQ(pool.Idle(), 2u);
    looked.set_value();
    waiter.join();
    pool.Return(taken, true);
    pool.Return(connecting, false);
  }

  // A connection of ours busy at the server will come back: the server is
  // not stuck on our idle ones, however often the handshake looks.
  ConnectionPool pool(Options(8, 2, 1h));
  PooledHandle connecting = LendNow(pool);
  PooledHandle busy_one = LendNow(pool);
  PooledHandle busy_two = LendNow(pool);
  pool.Connected(&busy_one);
  pool.Connected(&busy_two);
  MakeIdle(pool, 1);
  pool.Return(busy_two, true);
  for (int look = 0; look < 3; ++look) EXPECT_FALSE(pool.HandshakeQuiet(&connecting));
  EXPECT_EQ(pool.Idle(), 2u);
  // Once it is back too, nothing of ours is busy there any more.
  pool.Return(busy_one, true);
  EXPECT_FALSE(pool.HandshakeQuiet(&connecting));
  EXPECT_TRUE(pool.HandshakeQuiet(&connecting));
  EXPECT_EQ(pool.Idle(), 2u);
  pool.Return(connecting, false);
}

}  // namespace
}  // namespace client
