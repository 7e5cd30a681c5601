// Watches for interrupts (SIGINT on POSIX systems; Ctrl-C and Ctrl-Break
// through the console control handler on Windows) and reports each one on a
// thread of its own, where it is safe to log or to stop a server. While a
// watcher exists, interrupts do not end the process.
//
// The system's handler can reach the watcher only through process-wide
// state, so at most one watcher may exist at a time. One implementation per
// system: interrupt_watcher_posix.cc, interrupt_watcher_windows.cc.
//
// Thread-safety: create and destroy on one thread; the callback runs on the
// watcher's thread.
#ifndef FRAMEWORK_PLUGIN_INTERRUPT_WATCHER_H_
#define FRAMEWORK_PLUGIN_INTERRUPT_WATCHER_H_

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
  // Puts the previous handling back and stops the thread.
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  // How interrupts reach the thread, per system.
  struct SystemState;

  InterruptWatcher();
  void Run();
  std::function<void(int64_t)> on_interrupt_;
  std::unique_ptr<SystemState> system_;
  std::thread thread_;
};

}  // namespace framework::plugin

#endif  // FRAMEWORK_PLUGIN_INTERRUPT_WATCHER_H_
