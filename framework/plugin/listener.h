// The plugin's TCP listener on 127.0.0.1, on the first free port of the range
// that the host sets in PLUGIN_MIN_PORT and PLUGIN_MAX_PORT.
//
// Thread-safety: a Listener is owned by one thread; fd() may be used to wake
// a blocked accept from another thread through shutdown(2).
#ifndef FRAMEWORK_PLUGIN_LISTENER_H_
#define FRAMEWORK_PLUGIN_LISTENER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/status.h"

namespace framework::plugin {

struct PortRange {
  int32_t min = 0;
  int32_t max = 0;
};

// Reads the two variables' texts (null when unset; unset or empty counts as
// 0), each a decimal integer that fits in 32 signed bits, and checks their
// order.
StatusOr<PortRange> ParsePortRange(const char* min_text, const char* max_text);

class Listener {
 public:
  // Listens on the first port of `range` that can be bound; port 0 lets the
  // system choose.
  static StatusOr<std::unique_ptr<Listener>> Open(PortRange range);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int fd() const { return fd_; }
  int port() const { return port_; }
  // "127.0.0.1:PORT".
  std::string address() const;
  // Wakes any thread blocked in accept on this listener; it then fails.
  void Interrupt();

 private:
  Listener(int fd, int port) : fd_(fd), port_(port) {}
  const int fd_;
  const int port_;
};

}  // namespace framework::plugin

#endif  // FRAMEWORK_PLUGIN_LISTENER_H_
