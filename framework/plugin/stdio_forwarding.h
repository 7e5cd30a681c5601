// Forwarding of the process's standard output and standard error to the host
// over the plugin.GRPCStdio stream.
//
// StdioHub is the hand-over point between the copy loops (producers) and the
// stream handler (consumer). StdioForwarder owns the two pipes, puts their
// write ends in place of file descriptors 1 and 2, and runs the copy loops.
//
// Thread-safety: StdioHub is safe for any number of threads. A
// StdioForwarder is started and finished by one thread.
#ifndef FRAMEWORK_PLUGIN_STDIO_FORWARDING_H_
#define FRAMEWORK_PLUGIN_STDIO_FORWARDING_H_

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/thread_annotations.h"
#include "framework/plugin/framework_log.h"
#include "framework/status.h"
#include "proto/plugin.pb.h"

namespace framework::plugin {

// The largest chunk read from a pipe and sent as one message.
inline constexpr size_t kStdioChunkSize = 1024;

class StdioHub {
 public:
  // Chunks queued at most; a writer finding this many waits.
  static constexpr size_t kMaxQueuedChunks = 256;

  // Queues a chunk. Blocks while the queue is full, so that a host that never
  // reads slows the writers down instead of growing memory without bound.
  // Dropped when the hub is closed.
  void Push(::plugin::StdioData::Channel channel, std::string data);
  // Waits at most `timeout` for a chunk. False when none came or the hub is
  // closed; `closed()` tells which.
  bool Pop(::plugin::StdioData* out, std::chrono::milliseconds timeout);
  // Wakes every waiter; later pushes are dropped and pops fail.
  void Close();
  bool closed() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<::plugin::StdioData> queue_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

class StdioForwarder {
 public:
  // Creates the two pipes; the error is the system's text.
  static StatusOr<std::unique_ptr<StdioForwarder>> Create();
  ~StdioForwarder();
  StdioForwarder(const StdioForwarder&) = delete;
  StdioForwarder& operator=(const StdioForwarder&) = delete;

  // Makes the pipes' write ends file descriptors 1 and 2 and starts one copy
  // loop per pipe feeding `hub`. `hub` and `log` must outlive Finish().
  Status Start(StdioHub* hub, FrameworkLog* log);
  // Puts the original descriptors 1 and 2 back, which closes the pipes'
  // last write ends; the copy loops drain what is left, see the end of input
  // and stop. Idempotent.
  void Finish();

 private:
  StdioForwarder() = default;
  int out_read_ = -1, out_write_ = -1;
  int err_read_ = -1, err_write_ = -1;
  int saved_out_ = -1, saved_err_ = -1;
  std::thread out_loop_, err_loop_;
};

}  // namespace framework::plugin

#endif  // FRAMEWORK_PLUGIN_STDIO_FORWARDING_H_
