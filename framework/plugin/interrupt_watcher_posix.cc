/*
 * Carries SIGINT from a signal handler to a thread through a pipe. Start opens the pipe, claims
 * the process-wide descriptor, installs the handler and launches Run last, since Run reads the
 * fields set before it. Destruction goes the other way: old handler, descriptor, stop byte, join,
 * close.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "framework/plugin/interrupt_watcher.h"

namespace framework::plugin {
namespace {

// Where the handler reports; -1 while no watcher exists.
std::atomic<int> g_interrupt_pipe{-1};

constexpr char kInterrupted = 'i';
constexpr char kStop = 's';

void OnInterrupt(int) {
  int saved_errno = errno;
  int fd = g_interrupt_pipe.load();
  if (fd >= 0) {
    char byte = kInterrupted;
    ssize_t ignored = ::write(fd, &byte, 1);
    (void)ignored;
  }
  errno = saved_errno;
}

}  // namespace

// The handler writes a byte per interrupt into a pipe that the thread reads:
// a write is all a signal handler may safely do.
struct InterruptWatcher::SystemState {
  // -1 marks an end that was never opened, so the destructor skips it when pipe2 fails.
  int pipe_read = -1;
  int pipe_write = -1;
  struct sigaction previous {};
};

InterruptWatcher::InterruptWatcher() : system_(std::make_unique<SystemState>()) {}

StatusOr<std::unique_ptr<InterruptWatcher>> InterruptWatcher::Start(
    std::function<void(int64_t count)> on_interrupt) {
  std::unique_ptr<InterruptWatcher> watcher(new InterruptWatcher());
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Status::Error(std::strerror(errno));
  watcher->system_->pipe_read = fds[0];
  watcher->system_->pipe_write = fds[1];
  watcher->on_interrupt_ = std::move(on_interrupt);
  int expected = -1;
  if (!g_interrupt_pipe.compare_exchange_strong(expected, fds[1])) {
    return Status::Error("an interrupt watcher is already running");
  }
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Lets system calls that SIGINT interrupts on any thread resume, where the system supports that,
  // rather than fail with EINTR.
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, &watcher->system_->previous) != 0) {
    g_interrupt_pipe.store(-1);
    return Status::Error(std::strerror(errno));
  }
  watcher->thread_ = std::thread(&InterruptWatcher::Run, watcher.get());
  return watcher;
}

void InterruptWatcher::Run() {
  int64_t count = 0;
  while (true) {
    char byte;
    ssize_t n = ::read(system_->pipe_read, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    // Bytes i, i, s give callbacks with 1 and 2, then the return.
    if (n <= 0 || byte == kStop) return;
    on_interrupt_(++count);
  }
}

InterruptWatcher::~InterruptWatcher() {
  // A thread exists only if Start got through every step; otherwise there is no handler to put
  // back. The callback must not destroy the watcher, because a thread cannot join itself.
  if (thread_.joinable()) {
    ::sigaction(SIGINT, &system_->previous, nullptr);
    g_interrupt_pipe.store(-1);
    char byte = kStop;
    ssize_t ignored = ::write(system_->pipe_write, &byte, 1);
    (void)ignored;
    thread_.join();
  }
  if (system_->pipe_read >= 0) ::close(system_->pipe_read);
  if (system_->pipe_write >= 0) ::close(system_->pipe_write);
}

}  // namespace framework::plugin
