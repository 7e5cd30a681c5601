/*
 * Turns SIGINT into callbacks on an ordinary thread. The signal handler finds the pipe through a
 * process-wide descriptor and writes one byte; Run reads the bytes in order and counts them. Start
 * fills in the watcher before launching the thread, and the destructor sends a stop byte through
 * the same pipe and joins.
 */
#include "framework/plugin/interrupt_watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace framework::plugin {
namespace {

// Where the handler reports; -1 while no watcher exists.
std::atomic<int> g_interrupt_pipe{-1};

constexpr char kInterrupted = 'i';
constexpr char kStop = 's';

void OnInterrupt(int) {
  // The signal may land between a system call and its caller's look at errno, so write must not
  // change it.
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

StatusOr<std::unique_ptr<InterruptWatcher>> InterruptWatcher::Start(
    std::function<void(int64_t count)> on_interrupt) {
  std::unique_ptr<InterruptWatcher> watcher(new InterruptWatcher());
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Status::Error(std::strerror(errno));
  watcher->pipe_read_ = fds[0];
  watcher->pipe_write_ = fds[1];
  watcher->on_interrupt_ = std::move(on_interrupt);
  int expected = -1;
  // Claims the single process-wide slot atomically. On failure the new watcher has no thread, so
  // its destructor leaves the running watcher's handler alone.
  if (!g_interrupt_pipe.compare_exchange_strong(expected, fds[1])) {
    return Status::Error("an interrupt watcher is already running");
  }
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, &watcher->previous_) != 0) {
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
    ssize_t n = ::read(pipe_read_, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == kStop) return;
    on_interrupt_(++count);
  }
}

InterruptWatcher::~InterruptWatcher() {
  if (thread_.joinable()) {
    ::sigaction(SIGINT, &previous_, nullptr);
    g_interrupt_pipe.store(-1);
    char byte = kStop;
    // Wakes the blocked read. Interrupt bytes already queued are read, and reported, before this
    // one.
    ssize_t ignored = ::write(pipe_write_, &byte, 1);
    (void)ignored;
    thread_.join();
  }
  if (pipe_read_ >= 0) ::close(pipe_read_);
  if (pipe_write_ >= 0) ::close(pipe_write_);
}

}  // namespace framework::plugin
