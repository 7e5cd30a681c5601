#include "framework/plugin/stdio_forwarding.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace framework::plugin {
namespace {

void CloseIfOpen(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

void CopyLoop(int fd, ::plugin::StdioData::Channel channel, StdioHub* hub, FrameworkLog* log) {
  char buffer[kStdioChunkSize];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      hub->Push(channel, std::string(buffer, static_cast<size_t>(n)));
      continue;
    }
    if (n == 0) {
      log->Log(LogLevel::kDebug, "stdio EOF, exiting copy loop");
      return;
    }
    if (errno == EINTR) continue;
    std::string error = std::strerror(errno);
    log->Log(LogLevel::kWarn, "error copying stdio data, stopping copy", {{"err", error}});
    return;
  }
}

}  // namespace

void StdioHub::Push(::plugin::StdioData::Channel channel, std::string data) {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [&] { return closed_ || queue_.size() < kMaxQueuedChunks; });
  if (closed_) return;
  ::plugin::StdioData& chunk = queue_.emplace_back();
  chunk.set_channel(channel);
  chunk.set_data(std::move(data));
  changed_.notify_all();
}

bool StdioHub::Pop(::plugin::StdioData* out, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!changed_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); })) return false;
  if (closed_) return false;
  *out = std::move(queue_.front());
  queue_.pop_front();
  changed_.notify_all();
  return true;
}

void StdioHub::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  queue_.clear();
  changed_.notify_all();
}

bool StdioHub::closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

StatusOr<std::unique_ptr<StdioForwarder>> StdioForwarder::Create() {
  std::unique_ptr<StdioForwarder> forwarder(new StdioForwarder());
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return Status::Error(std::strerror(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    std::string error = std::strerror(errno);
    ::close(out[0]);
    ::close(out[1]);
    return Status::Error(error);
  }
  forwarder->out_read_ = out[0];
  forwarder->out_write_ = out[1];
  forwarder->err_read_ = err[0];
  forwarder->err_write_ = err[1];
  return forwarder;
}

Status StdioForwarder::Start(StdioHub* hub, FrameworkLog* log) {
  saved_out_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  saved_err_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_out_ < 0 || saved_err_ < 0 || ::dup2(out_write_, STDOUT_FILENO) < 0 ||
      ::dup2(err_write_, STDERR_FILENO) < 0) {
    return Status::Error(std::strerror(errno));
  }
  // Descriptors 1 and 2 are now the only write ends, so restoring them in
  // Finish is what ends the copy loops.
  CloseIfOpen(&out_write_);
  CloseIfOpen(&err_write_);
  out_loop_ = std::thread(CopyLoop, out_read_, ::plugin::StdioData::STDOUT, hub, log);
  err_loop_ = std::thread(CopyLoop, err_read_, ::plugin::StdioData::STDERR, hub, log);
  return Status::Ok();
}

void StdioForwarder::Finish() {
  if (saved_out_ >= 0) ::dup2(saved_out_, STDOUT_FILENO);
  if (saved_err_ >= 0) ::dup2(saved_err_, STDERR_FILENO);
  CloseIfOpen(&saved_out_);
  CloseIfOpen(&saved_err_);
  if (out_loop_.joinable()) out_loop_.join();
  if (err_loop_.joinable()) err_loop_.join();
}

StdioForwarder::~StdioForwarder() {
  Finish();
  CloseIfOpen(&out_read_);
  CloseIfOpen(&out_write_);
  CloseIfOpen(&err_read_);
  CloseIfOpen(&err_write_);
}

}  // namespace framework::plugin
