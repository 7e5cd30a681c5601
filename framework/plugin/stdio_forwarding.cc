/*
 * Carries what the process writes to its standard output and error into a bounded queue that
 * another thread empties. Two copy threads, one per pipe, read chunks and push them tagged with
 * their channel. The queue, its closed flag and one condition variable sit behind one mutex, and
 * both sides wait on that variable. Create opens the pipes, Start swaps them in, and Finish swaps
 * the originals back before joining the threads.
 */
#include "framework/plugin/stdio_forwarding.h"

#include "framework/plugin/platform.h"

namespace framework::plugin {
namespace {

using platform::Close;

// Once the hub is closed, Push drops its chunk and returns, so the loop goes on emptying the pipe
// and writers do not stall on a full one.
void CopyLoop(int fd, ::plugin::StdioData::Channel channel, StdioHub* hub, FrameworkLog* log) {
  char buffer[kStdioChunkSize];
  while (true) {
    std::string error;
    int64_t n = platform::ReadSome(fd, buffer, sizeof buffer, &error);
    if (n > 0) {
      hub->Push(channel, std::string(buffer, static_cast<size_t>(n)));
      continue;
    }
    if (n == 0) {
      log->Log(LogLevel::kDebug, "stdio EOF, exiting copy loop");
      return;
    }
    log->Log(LogLevel::kWarn, "error copying stdio data, stopping copy", {{"err", error}});
    return;
  }
}

}  // namespace

void StdioHub::Push(::plugin::StdioData::Channel channel, std::string data) {
  std::unique_lock<std::mutex> lock(mu_);
  // With 255 chunks queued a push goes ahead; with 256 it waits. At 1024 bytes a chunk, the copy
  // loops thus hold at most 256 KiB here.
  changed_.wait(lock, [&] { return closed_ || queue_.size() < kMaxQueuedChunks; });
  if (closed_) return;
  ::plugin::StdioData& chunk = queue_.emplace_back();
  chunk.set_channel(channel);
  chunk.set_data(std::move(data));
  // Writers and readers wait on the same variable, so waking just one could pick a thread whose
  // condition is still false and leave the right one asleep.
  changed_.notify_all();
}

bool StdioHub::Pop(::plugin::StdioData* out, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!changed_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); })) return false;
  // Must come before front(), since Close has emptied the queue.
  if (closed_) return false;
  *out = std::move(queue_.front());
  queue_.pop_front();
  changed_.notify_all();
  return true;
}

void StdioHub::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  // Chunks not yet popped are discarded, so a reader that wants them must pop them before the hub
  // is closed.
  queue_.clear();
  changed_.notify_all();
}

bool StdioHub::closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

StatusOr<std::unique_ptr<StdioForwarder>> StdioForwarder::Create() {
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<StdioForwarder> forwarder(new StdioForwarder());
  StatusOr<platform::Pipe> out = platform::OpenPipe();
  if (!out.ok()) return out.status();
  forwarder->out_read_ = out->read;
  forwarder->out_write_ = out->write;
  StatusOr<platform::Pipe> err = platform::OpenPipe();
  if (!err.ok()) return err.status();  // the destructor closes the first pipe
  forwarder->err_read_ = err->read;
  forwarder->err_write_ = err->write;
  return forwarder;
}

Status StdioForwarder::Start(StdioHub* hub, FrameworkLog* log) {
  // The originals are saved before anything is replaced. A failure further down undoes nothing
  // here; Finish, also run by the destructor, puts back what was saved.
  saved_out_ = platform::Duplicate(platform::kStandardOutput);
  saved_err_ = platform::Duplicate(platform::kStandardError);
  if (saved_out_ < 0 || saved_err_ < 0) {
    return Status::Error("the standard output and error cannot be duplicated");
  }
  Status replaced = platform::ReplaceStandardStream(platform::kStandardOutput, out_write_);
  if (replaced.ok()) {
    replaced = platform::ReplaceStandardStream(platform::kStandardError, err_write_);
  }
  if (!replaced.ok()) return replaced;
  // Descriptors 1 and 2 are now the only write ends, so restoring them in
  // Finish is what ends the copy loops.
  Close(&out_write_);
  Close(&err_write_);
  out_loop_ = std::thread(CopyLoop, out_read_, ::plugin::StdioData::STDOUT, hub, log);
  err_loop_ = std::thread(CopyLoop, err_read_, ::plugin::StdioData::STDERR, hub, log);
  return Status::Ok();
}

void StdioForwarder::Finish() {
  // Failures leave nothing better to do: the process is ending its serving.
  if (saved_out_ >= 0) (void)platform::ReplaceStandardStream(platform::kStandardOutput, saved_out_);
  if (saved_err_ >= 0) (void)platform::ReplaceStandardStream(platform::kStandardError, saved_err_);
  Close(&saved_out_);
  Close(&saved_err_);
  // Joining before the restore would wait on loops that never see the end of input. A loop blocked
  // in Push on a full hub also holds up the join until the hub is popped or closed.
  if (out_loop_.joinable()) out_loop_.join();
  if (err_loop_.joinable()) err_loop_.join();
}

StdioForwarder::~StdioForwarder() {
  // Runs first so that no copy loop is still reading when the read ends are closed.
  Finish();
  Close(&out_read_);
  Close(&out_write_);
  Close(&err_read_);
  Close(&err_write_);
}

}  // namespace framework::plugin
