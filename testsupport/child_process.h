// A child process whose standard output and standard error are read into
// memory by threads of their own, so that the child never blocks on a full
// pipe. For tests that launch executables (plugins, the stand-in).
//
// Thread-safety: all methods may be called from any thread.
#ifndef TESTSUPPORT_CHILD_PROCESS_H_
#define TESTSUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/status.h"
#include "base/thread_annotations.h"

namespace testsupport {

using base::Status;
using base::StatusOr;

// Variables to set (a value) or to remove (nullopt) on top of the current
// environment.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct SpawnOptions {
  // The child leads a process group of its own (its id is the child's pid),
  // which its own children join unless they leave it: SignalGroup() then
  // reaches them all, as a terminal's Ctrl-C reaches every process of the
  // foreground group, and a Ctrl-C at the test's terminal reaches none.
  bool own_process_group = false;
};

class ChildProcess {
 public:
  // Starts `path` with `args` (argv[0] is `path`), standard input from
  // /dev/null.
  static StatusOr<std::unique_ptr<ChildProcess>> Spawn(const std::string& path,
                                                       const std::vector<std::string>& args,
                                                       const EnvChanges& env,
                                                       SpawnOptions options = {});
  // Kills the child if it still runs, and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal_number);
  // Sends the signal to every process of the child's own group (see
  // SpawnOptions::own_process_group; an error without one), even after the
  // child itself has ended, while others of the group live on.
  Status SignalGroup(int signal_number);

  // The first line of standard output, without its line end; an error when
  // none is complete within `timeout` or the output ended first.
  StatusOr<std::string> FirstStdoutLine(std::chrono::milliseconds timeout);
  // True once standard output (standard error) contains `needle`.
  bool WaitForStdout(std::string_view needle, std::chrono::milliseconds timeout);
  bool WaitForStderr(std::string_view needle, std::chrono::milliseconds timeout);
  std::string StdoutText() const;
  std::string StderrText() const;

  // The exit status (128 + the signal for a killed child); an error when the
  // child still runs after `timeout`. After a success both outputs are
  // complete.
  StatusOr<int> Wait(std::chrono::milliseconds timeout);
  // When Wait first saw the child gone (within a few milliseconds of its
  // end); nullopt until then.
  std::optional<std::chrono::steady_clock::time_point> EndedAt() const;

 private:
  struct Stream {
    std::string text;
    bool closed = false;
  };
  ChildProcess() = default;
  void Drain(int fd, Stream* stream);
  bool WaitFor(const Stream& stream, std::string_view needle, std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  bool own_group_ = false;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  Stream out_ GUARDED_BY(mu_), err_ GUARDED_BY(mu_);
  std::optional<int> exit_status_ GUARDED_BY(mu_);
  std::chrono::steady_clock::time_point ended_at_ GUARDED_BY(mu_);
  std::thread out_reader_, err_reader_;
};

}  // namespace testsupport

#endif  // TESTSUPPORT_CHILD_PROCESS_H_
