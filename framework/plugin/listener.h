// The plugin's TCP listener on 127.0.0.1, on the first free port of the range
// that the host sets in PLUGIN_MIN_PORT and PLUGIN_MAX_PORT.
//
// Thread-safety: a Listener is owned by one thread; Interrupt() may be called
// from another thread to wake a blocked accept.
#ifndef FRAMEWORK_PLUGIN_LISTENER_H_
#define FRAMEWORK_PLUGIN_LISTENER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/plugin/platform.h"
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

  platform::Socket socket() const { return socket_; }
  int port() const { return port_; }
  // "127.0.0.1:PORT".
  std::string address() const;
  // Wakes any thread blocked in accept on this listener; it then fails.
  void Interrupt();

 private:
  Listener(platform::Socket socket, int port) : socket_(socket), port_(port) {}
  const platform::Socket socket_;
  const int port_;
};

}  // namespace framework::plugin

#endif  // FRAMEWORK_PLUGIN_LISTENER_H_
