/*
 * Starts a program with posix_spawn and gives each of its two output pipes a reader thread that
 * appends to a buffer in memory. One mutex guards the buffers and the exit status, and the readers
 * announce new text or the end of a stream on one condition variable, where the waiting methods
 * sleep. The child's end is found by polling waitpid instead, and the stored status then tells the
 * other methods that the pid is no longer the child's. The destructor sees to the child's end
 * before it joins the readers, which run until their pipes end.
 */
#include "testsupport/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace testsupport {

StatusOr<std::unique_ptr<ChildProcess>> ChildProcess::Spawn(const std::string& path,
                                                            const std::vector<std::string>& args,
                                                            const EnvChanges& env,
                                                            SpawnOptions options) {
  // Keyed by name so that a change replaces the inherited entry: with A=1 inherited and A set to
  // 2, the child gets A=2 alone.
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    variables[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
  }
  for (const auto& [name, value] : env) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : variables) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers are taken only once `env_texts` is complete, because a later push_back could move
  // the strings and leave them dangling.
  for (std::string& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_texts = {path};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& text : argv_texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  int out[2], err[2];
  // Close-on-exec keeps these descriptors out of other programs started meanwhile; a stray copy of
  // a write end would hold back the end of file. The dup2 copies made for the child don't carry
  // the flag, so they survive its exec.
  if (::pipe2(out, O_CLOEXEC) != 0) return Status::Error(std::strerror(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return Status::Error(std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // The child starts with default signal handling whatever the test set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // A blocked signal stays blocked across exec, so the mask is emptied as well as the handling
  // reset.
  posix_spawnattr_setsigmask(&attributes, &empty);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.own_process_group) {
    // Group 0: a new group whose id is the child's pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  ::close(err[1]);
  // posix_spawn returns the error number itself, hence `rc` and not errno in the message.
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return Status::Error("cannot start " + path + ": " + std::strerror(rc));
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = pid;
  child->own_group_ = options.own_process_group;
  // The readers keep pointers into the heap object, which stay valid when the unique_ptr is moved
  // to the caller.
  child->out_reader_ = std::thread(&ChildProcess::Drain, child.get(), out[0], &child->out_);
  child->err_reader_ = std::thread(&ChildProcess::Drain, child.get(), err[0], &child->err_);
  return child;
}

void ChildProcess::Drain(int fd, Stream* stream) {
  char buffer[4096];
  while (true) {
    // Read without the lock, since this may block for as long as the child is silent.
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard<std::mutex> lock(mu_);
    // A read error counts as the end of the stream too, so that waiters are woken rather than left
    // to time out.
    if (n <= 0) {
      stream->closed = true;
      changed_.notify_all();
      break;
    }
    stream->text.append(buffer, static_cast<size_t>(n));
    changed_.notify_all();
  }
  ::close(fd);
}

ChildProcess::~ChildProcess() {
  // A zero timeout still polls once, so a child that has already ended is reaped here and not
  // signalled.
  if (!Wait(std::chrono::milliseconds(0)).ok()) {
    Signal(SIGKILL);
    (void)Wait(std::chrono::seconds(30));
  }
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

void ChildProcess::Signal(int signal_number) {
  std::lock_guard<std::mutex> lock(mu_);
  // Wait reaps under the same lock, so the pid can't be freed and reused between this check and
  // the kill.
  if (!exit_status_) ::kill(pid_, signal_number);
}

Status ChildProcess::SignalGroup(int signal_number) {
  if (!own_group_) return Status::Error("the child was not started in a process group of its own");
  // The group outlives its leader while any member lives, and its id is not
  // reused before the group is empty; once it is, there is no one to signal.
  if (::kill(-pid_, signal_number) != 0 && errno != ESRCH) {
    return Status::Error(std::string("cannot signal the process group: ") + std::strerror(errno));
  }
  return Status::Ok();
}

StatusOr<std::string> ChildProcess::FirstStdoutLine(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  // A closed stream also ends the wait, so a child that exits without a line fails at once instead
  // of using up the timeout.
  auto complete = [&] { return out_.text.find('\n') != std::string::npos || out_.closed; };
  if (!changed_.wait_for(lock, timeout, complete)) {
    return Status::Error("no line on standard output in time; so far: \"" + out_.text + "\"");
  }
  size_t end = out_.text.find('\n');
  if (end == std::string::npos) {
    return Status::Error("standard output ended without a line: \"" + out_.text + "\"");
  }
  return out_.text.substr(0, end);
}

bool ChildProcess::WaitFor(const Stream& stream, std::string_view needle,
                           std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  // The wait also ends when the stream closes, so the text is searched again, still under the
  // lock, to tell a match from an end without one.
  return changed_.wait_for(lock, timeout, [&] {
    return stream.text.find(needle) != std::string::npos || stream.closed;
  }) && stream.text.find(needle) != std::string::npos;
}

bool ChildProcess::WaitForStdout(std::string_view needle, std::chrono::milliseconds timeout) {
  return WaitFor(out_, needle, timeout);
}

bool ChildProcess::WaitForStderr(std::string_view needle, std::chrono::milliseconds timeout) {
  return WaitFor(err_, needle, timeout);
}

std::string ChildProcess::StdoutText() const {
  std::lock_guard<std::mutex> lock(mu_);
  return out_.text;
}

std::string ChildProcess::StderrText() const {
  std::lock_guard<std::mutex> lock(mu_);
  return err_.text;
}

StatusOr<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (exit_status_) break;
      int status = 0;
      // WNOHANG because the lock is held: a blocking wait would stall the readers and Signal.
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        // For example, exit code 3 gives 3, and a child killed by SIGKILL (9) gives 137.
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ended_at_ = std::chrono::steady_clock::now();
        break;
      }
      if (done < 0 && errno != EINTR) return Status::Error(std::strerror(errno));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Status::Error("the child is still running");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The outputs close when the child is gone, unless it left a descendant
  // holding them; wait a moment for the readers either way.
  std::unique_lock<std::mutex> lock(mu_);
  // This can add up to five seconds to the caller's timeout; the exit status is returned even if
  // an output is still open.
  changed_.wait_for(lock, std::chrono::seconds(5), [&] { return out_.closed && err_.closed; });
  return *exit_status_;
}

std::optional<std::chrono::steady_clock::time_point> ChildProcess::EndedAt() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!exit_status_) return std::nullopt;
  return ended_at_;
}

}  // namespace testsupport
