// The plugin process's plumbing where POSIX systems and Windows differ:
// standard streams, pipes, the loopback socket, the process id and the local
// time zone. One implementation per system (platform_posix.cc,
// platform_windows.cc), chosen by the build; the rest of the framework calls
// only this.
//
// Descriptors are the C runtime's (0, 1, 2, ...) on both systems, so that
// printf and std::cout inside the provider follow whatever the plugin makes
// of standard output and standard error.
//
// Thread-safety: every function may be called from any thread; the ones
// that replace standard streams change process-wide state and belong to the
// thread that runs the plugin.
#ifndef FRAMEWORK_PLUGIN_PLATFORM_H_
#define FRAMEWORK_PLUGIN_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "framework/status.h"

namespace framework::plugin::platform {

inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// Sets the standard streams up for byte-exact output (no line-end
// translation); call once at start.
void PrepareStandardStreams();

// Keeps the C library's allocator to two arenas where it would otherwise
// give each thread that allocates one of its own, unless the environment
// tunes it (MALLOC_ARENA_MAX). Call once at start, before any thread.
void TuneMemoryAllocator();

// Writes all of `text` to descriptor `fd`, retrying short and interrupted
// writes. False when the descriptor fails.
bool WriteAll(int fd, std::string_view text);

// Reads at most `size` bytes: the count read, 0 at the end of input (the
// last write end closed), -1 on an error, whose text goes to `*error`.
int64_t ReadSome(int fd, char* buffer, size_t size, std::string* error);

// Closes `fd` when it is not -1, and sets it to -1.
void Close(int* fd);

// A new descriptor (3 or above) for what `fd` refers to, not inherited by
// child processes; -1 on failure.
int Duplicate(int fd);

// A pipe whose ends child processes do not inherit.
struct Pipe {
  int read = -1;
  int write = -1;
};
StatusOr<Pipe> OpenPipe();

// Makes `fd` the process's standard output or error (`standard` is
// kStandardOutput or kStandardError): the descriptor and, on Windows, the
// standard handle too. `fd` stays open.
Status ReplaceStandardStream(int standard, int fd);

int ProcessId();

// The local time of `time` and its offset from UTC in seconds.
void LocalTime(std::time_t time, std::tm* fields, long* utc_offset_seconds);
void UtcTime(std::time_t time, std::tm* fields);

// A TCP socket; -1 when none.
using Socket = intptr_t;
inline constexpr Socket kNoSocket = -1;

// A socket listening on 127.0.0.1:`port` (0: the system chooses), not
// inherited by child processes; kNoSocket when the port cannot be bound.
Socket ListenOnLoopback(int port);
// The local port of `socket`; -1 on failure.
int LocalPort(Socket socket);
// Ends both directions; a thread blocked in accept on it returns.
void ShutdownSocket(Socket socket);
void CloseSocket(Socket socket);

}  // namespace framework::plugin::platform

#endif  // FRAMEWORK_PLUGIN_PLATFORM_H_
