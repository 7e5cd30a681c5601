/*
 * Checks that port range text becomes either a pair of numbers or one exact error message, and
 * that a listener takes the first port of a range it can bind. The parsing tests run tables of
 * inputs through ParsePortRange, while the opening test occupies a real loopback port with
 * HoldPort and asks Listener::Open for ranges around it. That port must stay held to the end of
 * the test, since the expected results depend on it being taken.
 */
#include "framework/plugin/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gtest/gtest.h"

namespace framework::plugin {
namespace {

TEST(ListenerTest, ParsesThePortRange) {
  struct Case {
    const char* min;
    const char* max;
    int32_t want_min, want_max;
  };
  // Null and empty text both give 0, and negative numbers are parsed rather than refused: "-5"
  // without a maximum gives the range -5 to 0.
  const Case cases[] = {
      {nullptr, nullptr, 0, 0},         {"", "", 0, 0},
      {"10000", "25000", 10000, 25000}, {"+7", "7", 7, 7},
      {"-5", nullptr, -5, 0},           {"-2147483648", "2147483647", INT32_MIN, INT32_MAX},
  };
  for (const Case& c : cases) {
    StatusOr<PortRange> range = ParsePortRange(c.min, c.max);
    ASSERT_TRUE(range.ok()) << range.status().message();
    EXPECT_EQ(range->min, c.want_min);
    EXPECT_EQ(range->max, c.want_max);
  }
}

TEST(ListenerTest, ReportsBadPortVariables) {
  struct Case {
    const char* min;
    const char* max;
    std::string error;
  };
  // A missing maximum counts as 0, so a minimum of 1 on its own is already out of order.
  const Case cases[] = {
      {"x", "1",
       "Couldn't get value from PLUGIN_MIN_PORT: strconv.ParseInt: parsing \"x\": invalid syntax"},
      {"1", "1.5",
       "Couldn't get value from PLUGIN_MAX_PORT: strconv.ParseInt: parsing \"1.5\": invalid "
       "syntax"},
      {"+", "1",
       "Couldn't get value from PLUGIN_MIN_PORT: strconv.ParseInt: parsing \"+\": invalid syntax"},
      {"2147483648", "1",
       "Couldn't get value from PLUGIN_MIN_PORT: strconv.ParseInt: parsing \"2147483648\": value "
       "out of range"},
      {"1", "-2147483649",
       "Couldn't get value from PLUGIN_MAX_PORT: strconv.ParseInt: parsing \"-2147483649\": value "
       "out of range"},
      {"20000", "19999",
       "PLUGIN_MIN_PORT value of 20000 is greater than PLUGIN_MAX_PORT value of 19999"},
      {"1", nullptr, "PLUGIN_MIN_PORT value of 1 is greater than PLUGIN_MAX_PORT value of 0"},
  };
  for (const Case& c : cases) {
    StatusOr<PortRange> range = ParsePortRange(c.min, c.max);
    ASSERT_FALSE(range.ok());
    EXPECT_EQ(range.status().message(), c.error);
  }
}

// Binds with sin_port left at 0, so the system picks a free port, which getsockname then reports
// through port. The caller owns the returned descriptor; on failure the result is -1 and port is
// not written.
int HoldPort(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  *port = ntohs(addr.sin_port);
  return fd;
}

TEST(ListenerTest, TakesTheFirstPortThatCanBeBound) {
  int busy = 0;
  int fd = HoldPort(&busy);
  ASSERT_GE(fd, 0);

  StatusOr<std::unique_ptr<Listener>> only_busy = Listener::Open({busy, busy});
  ASSERT_FALSE(only_busy.ok());
  EXPECT_EQ(only_busy.status().message(), "Couldn't bind plugin TCP listener");

  StatusOr<std::unique_ptr<Listener>> next = Listener::Open({busy, busy + 10});
  ASSERT_TRUE(next.ok()) << next.status().message();
  EXPECT_GT((*next)->port(), busy);
  EXPECT_LE((*next)->port(), busy + 10);
  EXPECT_EQ((*next)->address(), "127.0.0.1:" + std::to_string((*next)->port()));

  StatusOr<std::unique_ptr<Listener>> any = Listener::Open({0, 0});
  ASSERT_TRUE(any.ok());
  EXPECT_GT((*any)->port(), 0);

  // Nothing outside the port numbers can ever be bound.
  EXPECT_FALSE(Listener::Open({-10, -1}).ok());
  // Cut to 16 bits, 70000 would become 70000 - 65536 = 4464, a port that may well be free, so the
  // number has to be rejected before it is narrowed.
  EXPECT_FALSE(Listener::Open({70000, INT32_MAX}).ok());
  ::close(fd);
}

}  // namespace
}  // namespace framework::plugin
