// clang-format off
#include <windows.h>
// clang-format on

#include <atomic>
#include <climits>

#include "framework/plugin/interrupt_watcher.h"

namespace framework::plugin {
namespace {

// Where the handler reports; null while no watcher exists.
std::atomic<HANDLE> g_interrupts{nullptr};

// Windows runs console control handlers on a thread of their own. Ctrl-C and
// Ctrl-Break count as handled, so the process lives on; closing the console,
// logging off and shutting down go on to the default handler.
BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  HANDLE interrupts = g_interrupts.load();
  if (interrupts == nullptr) return FALSE;
  ::ReleaseSemaphore(interrupts, 1, nullptr);
  return TRUE;
}

}  // namespace

// A semaphore counts the interrupts not yet reported; an event stops the
// thread.
struct InterruptWatcher::SystemState {
  HANDLE interrupts = nullptr;
  HANDLE stop = nullptr;
};

InterruptWatcher::InterruptWatcher() : system_(std::make_unique<SystemState>()) {}

StatusOr<std::unique_ptr<InterruptWatcher>> InterruptWatcher::Start(
    std::function<void(int64_t count)> on_interrupt) {
  std::unique_ptr<InterruptWatcher> watcher(new InterruptWatcher());
  SystemState& system = *watcher->system_;
  system.interrupts = ::CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
  system.stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (system.interrupts == nullptr || system.stop == nullptr) {
    return Status::Error("cannot create the interrupt watcher's events (error " +
                         std::to_string(::GetLastError()) + ")");
  }
  watcher->on_interrupt_ = std::move(on_interrupt);
  HANDLE expected = nullptr;
  if (!g_interrupts.compare_exchange_strong(expected, system.interrupts)) {
    return Status::Error("an interrupt watcher is already running");
  }
  if (!::SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
    g_interrupts.store(nullptr);
    return Status::Error("cannot install the console control handler (error " +
                         std::to_string(::GetLastError()) + ")");
  }
  watcher->thread_ = std::thread(&InterruptWatcher::Run, watcher.get());
  return watcher;
}

void InterruptWatcher::Run() {
  // The stop event comes first, so that it wins over pending interrupts.
  HANDLE handles[2] = {system_->stop, system_->interrupts};
  int64_t count = 0;
  while (true) {
    DWORD woken = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (woken != WAIT_OBJECT_0 + 1) return;
    on_interrupt_(++count);
  }
}

InterruptWatcher::~InterruptWatcher() {
  if (thread_.joinable()) {
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    g_interrupts.store(nullptr);
    ::SetEvent(system_->stop);
    thread_.join();
  }
  if (system_->interrupts != nullptr) ::CloseHandle(system_->interrupts);
  if (system_->stop != nullptr) ::CloseHandle(system_->stop);
}

}  // namespace framework::plugin
