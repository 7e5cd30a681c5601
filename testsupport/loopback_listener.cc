#include "testsupport/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace testsupport {

namespace {

// backlog < 0: bound only.
int BindOnLoopback(int port, int backlog, int* bound_port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The steps stop at the first failure. getsockname has to follow bind, which is what replaces
  // port 0 with a real one: asking for 0 may report, say, 40123.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (backlog >= 0 && ::listen(fd, backlog) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  *bound_port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

int ListenOnLoopback(int port, int backlog, int* bound_port) {
  // A negative backlog becomes 0 here, since passing it on would skip listen.
  return BindOnLoopback(port, backlog < 0 ? 0 : backlog, bound_port);
}

int BindWithoutListening(int* bound_port) { return BindOnLoopback(0, -1, bound_port); }

}  // namespace testsupport
