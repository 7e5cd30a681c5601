// Watches for interrupt signals (SIGINT) and reports each one on a thread of
// its own, where it is safe to log or to stop a server.
//
// The signal handler can reach the watcher only through process-wide state,
// so at most one watcher may exist at a time.
//
// Thread-safety: create and destroy on one thread; the callback runs on the
// watcher's thread.
#ifndef FRAMEWORK_PLUGIN_INTERRUPT_WATCHER_H_
#define FRAMEWORK_PLUGIN_INTERRUPT_WATCHER_H_

#include <signal.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "framework/status.h"

namespace framework::plugin {

class InterruptWatcher {
 public:
  // Installs the handler; `on_interrupt` gets the number of interrupts so far.
  static StatusOr<std::unique_ptr<InterruptWatcher>> Start(
      std::function<void(int64_t count)> on_interrupt);
  // Puts the previous disposition back and stops the thread.
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  InterruptWatcher() = default;
  void Run();
  std::function<void(int64_t)> on_interrupt_;
  int pipe_read_ = -1;
  int pipe_write_ = -1;
  struct sigaction previous_ {};
  std::thread thread_;
};

}  // namespace framework::plugin

#endif  // FRAMEWORK_PLUGIN_INTERRUPT_WATCHER_H_
