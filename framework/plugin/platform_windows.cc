// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on
#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "framework/plugin/platform.h"

namespace framework::plugin::platform {
namespace {

std::string SystemErrorText(DWORD code) {
  char buffer[256];
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buffer, sizeof buffer, nullptr);
  while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r' || buffer[n - 1] == '.')) --n;
  if (n == 0) return "system error " + std::to_string(code);
  return std::string(buffer, n);
}

// Sockets need Winsock started once per process; gRPC starts it too, but our
// listener opens before gRPC is initialised.
bool StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

void MakeNotInherited(int fd) {
  intptr_t handle = ::_get_osfhandle(fd);
  if (handle != -1) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
  }
}

}  // namespace

void PrepareStandardStreams() {
  // The C runtime would turn "\n" into "\r\n" in the handshake line and in
  // forwarded output; the host reads bytes.
  for (int fd : {0, 1, 2}) ::_setmode(fd, _O_BINARY);
}

void TuneMemoryAllocator() {}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    unsigned chunk = static_cast<unsigned>(std::min<size_t>(text.size(), 1u << 30));
    int n = ::_write(fd, text.data(), chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int64_t ReadSome(int fd, char* buffer, size_t size, std::string* error) {
  unsigned chunk = static_cast<unsigned>(std::min<size_t>(size, 1u << 30));
  // The C runtime reports a pipe whose write ends are all closed as the end
  // of input.
  int n = ::_read(fd, buffer, chunk);
  if (n >= 0) return n;
  *error = std::strerror(errno);
  return -1;
}

void Close(int* fd) {
  if (*fd >= 0) ::_close(*fd);
  *fd = -1;
}

int Duplicate(int fd) {
  int copy = ::_dup(fd);
  if (copy >= 0) MakeNotInherited(copy);
  return copy;
}

StatusOr<Pipe> OpenPipe() {
  HANDLE read_handle = nullptr, write_handle = nullptr;
  // No security attributes: neither end is inherited.
  if (!::CreatePipe(&read_handle, &write_handle, nullptr, 0)) {
    return Status::Error(SystemErrorText(::GetLastError()));
  }
  Pipe pipe;
  pipe.read = ::_open_osfhandle(reinterpret_cast<intptr_t>(read_handle), _O_RDONLY | _O_BINARY);
  pipe.write = ::_open_osfhandle(reinterpret_cast<intptr_t>(write_handle), _O_WRONLY | _O_BINARY);
  if (pipe.read < 0 || pipe.write < 0) {
    if (pipe.read >= 0)
      ::_close(pipe.read);
    else
      ::CloseHandle(read_handle);
    if (pipe.write >= 0)
      ::_close(pipe.write);
    else
      ::CloseHandle(write_handle);
    return Status::Error("no C runtime descriptor for a pipe");
  }
  return pipe;
}

Status ReplaceStandardStream(int standard, int fd) {
  // The descriptor serves printf and std::cout; the standard handle serves
  // code that writes through the Windows API (GetStdHandle).
  if (::_dup2(fd, standard) != 0) return Status::Error(std::strerror(errno));
  ::_setmode(standard, _O_BINARY);
  DWORD which = standard == kStandardOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(standard));
  if (!::SetStdHandle(which, handle)) return Status::Error(SystemErrorText(::GetLastError()));
  return Status::Ok();
}

int ProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

void LocalTime(std::time_t time, std::tm* fields, long* utc_offset_seconds) {
  *fields = {};
  localtime_s(fields, &time);
  // The local fields read as UTC are ahead of the instant by the offset.
  std::tm copy = *fields;
  *utc_offset_seconds = static_cast<long>(::_mkgmtime(&copy) - time);
}

void UtcTime(std::time_t time, std::tm* fields) {
  *fields = {};
  gmtime_s(fields, &time);
}

Socket ListenOnLoopback(int port) {
  if (!StartWinsock()) return kNoSocket;
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return kNoSocket;
  // Unlike SO_REUSEADDR on POSIX systems, Windows' SO_REUSEADDR would let
  // another process share the port; exclusive use is the safe equivalent.
  BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = ::htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s, SOMAXCONN) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  return static_cast<Socket>(s);
}

int LocalPort(Socket socket) {
  sockaddr_in bound{};
  int length = sizeof bound;
  if (::getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&bound), &length) !=
      0) {
    return -1;
  }
  return ::ntohs(bound.sin_port);
}

void ShutdownSocket(Socket socket) { ::shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

void CloseSocket(Socket socket) { ::closesocket(static_cast<SOCKET>(socket)); }

}  // namespace framework::plugin::platform
