#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "framework/plugin/platform.h"

namespace framework::plugin::platform {

void PrepareStandardStreams() {}

void TuneMemoryAllocator() {
#if defined(__GLIBC__)
  // gRPC starts seven threads before the handshake line, and glibc gives
  // each its own arena as it first allocates: a 64 MiB reservation, trimmed
  // and protected by system calls, and its first pages faulted in, at every
  // start (about 5% of the CPU time to the line on our machine). The
  // plugin's calls run a few at a time; two arenas leave them next to no
  // lock contention.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 2);
#endif
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int64_t ReadSome(int fd, char* buffer, size_t size, std::string* error) {
  while (true) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    *error = std::strerror(errno);
    return -1;
  }
}

void Close(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

int Duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

StatusOr<Pipe> OpenPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Status::Error(std::strerror(errno));
  return Pipe{fds[0], fds[1]};
}

Status ReplaceStandardStream(int standard, int fd) {
  if (::dup2(fd, standard) < 0) return Status::Error(std::strerror(errno));
  return Status::Ok();
}

int ProcessId() { return static_cast<int>(::getpid()); }

void LocalTime(std::time_t time, std::tm* fields, long* utc_offset_seconds) {
  *fields = {};
  localtime_r(&time, fields);
  *utc_offset_seconds = fields->tm_gmtoff;
}

void UtcTime(std::time_t time, std::tm* fields) {
  *fields = {};
  gmtime_r(&time, fields);
}

Socket ListenOnLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return kNoSocket;
  }
  return fd;
}

int LocalPort(Socket socket) {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return -1;
  }
  return ntohs(bound.sin_port);
}

void ShutdownSocket(Socket socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

void CloseSocket(Socket socket) { ::close(static_cast<int>(socket)); }

}  // namespace framework::plugin::platform
