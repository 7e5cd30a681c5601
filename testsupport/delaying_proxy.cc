/*
 * Relays bytes between each client of a loopback port and a connection of its own to the target,
 * holding back the chunks of later connections. One acceptor thread numbers the connections, dials
 * the target and gives each pair of sockets to a new forwarding thread, which closes both when it
 * ends. All threads also poll one pipe, and closing its write end is what lets the destructor join
 * them.
 */
#include "testsupport/delaying_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "testsupport/loopback_listener.h"

namespace testsupport {
namespace {

int ConnectToLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void NoDelay(int fd) {
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

DelayingProxy::DelayingProxy(int target_port, int fast_connections, std::chrono::milliseconds delay)
    : target_port_(target_port), fast_connections_(fast_connections), delay_(delay) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) return;
  listener_ = ListenOnLoopback(0, 64, &port_);
  if (listener_ < 0) {
    port_ = 0;
    return;
  }
  acceptor_ = std::thread([this] { Accept(); });
}

DelayingProxy::~DelayingProxy() {
  // A closed write end leaves the read end in hang-up for good, so one close reaches all the
  // threads, where a byte would be gone once read. The acceptor is joined first because it is what
  // adds to forwarders_.
  if (wake_[1] >= 0) ::close(wake_[1]);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> forwarders;
  {
    std::lock_guard<std::mutex> lock(mu_);
    forwarders.swap(forwarders_);
  }
  for (std::thread& thread : forwarders) thread.join();
  if (listener_ >= 0) ::close(listener_);
  if (wake_[0] >= 0) ::close(wake_[0]);
}

void DelayingProxy::Accept() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Counted before the target is dialled, so a connection whose target refuses still uses up a
    // number. With fast_connections_ at 2, numbers 1 and 2 are fast and 3 is the first slow one.
    const int number = ++accepted_;
    const int target = ConnectToLoopback(target_port_);
    if (target < 0) {
      ::close(client);
      continue;
    }
    NoDelay(client);
    NoDelay(target);
    std::lock_guard<std::mutex> lock(mu_);
    forwarders_.emplace_back(
        [this, client, target, number] { Forward(client, target, number > fast_connections_); });
  }
}

void DelayingProxy::Forward(int client, int target, bool slow) {
  const int ends[2] = {client, target};
  bool open[2] = {true, true};  // whether each end still sends
  char buffer[16384];
  while (open[0] || open[1]) {
    // poll skips a negative descriptor. An end that has finished would otherwise stay readable and
    // make the loop spin.
    pollfd fds[3] = {{open[0] ? client : -1, POLLIN, 0},
                     {open[1] ? target : -1, POLLIN, 0},
                     {wake_[0], POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) continue;
    if (fds[2].revents != 0) break;
    for (int from = 0; from < 2; ++from) {
      if (fds[from].revents == 0) continue;
      const ssize_t n = ::recv(ends[from], buffer, sizeof buffer, 0);
      const int to = ends[1 - from];
      if (n <= 0) {
        // Only this direction is over. Passing the end on as a half-close lets the other side
        // still send the rest of its answer.
        open[from] = false;
        ::shutdown(to, SHUT_WR);
        continue;
      }
      if (slow) {
        // The link's delay; a stop cuts it short.
        pollfd stop{wake_[0], POLLIN, 0};
        // A timed poll serves as the sleep. One thread carries both directions, so with a delay of
        // 50 ms and both ends readable in one pass, the second chunk leaves after about 100 ms.
        if (::poll(&stop, 1, static_cast<int>(delay_.count())) > 0) {
          open[0] = open[1] = false;
          break;
        }
      }
      if (!SendAll(to, buffer, static_cast<size_t>(n))) open[0] = open[1] = false;
    }
  }
  ::close(client);
  ::close(target);
}

}  // namespace testsupport
