/*
 * Turns the host's two port variables into a range and opens a loopback listener on the first port
 * there that can be bound. ParsePortRange works on text alone and reports errors by variable name;
 * Open then tries the ports in rising order. The Listener owns the resulting socket until its
 * destructor closes it.
 */
#include "framework/plugin/listener.h"

#include <algorithm>
#include <charconv>

#include "base/quote.h"
#include "framework/plugin/handshake.h"
#include "framework/plugin/platform.h"

namespace framework::plugin {
namespace {

// Mirrors the wording of the common integer parser so that the host's users
// see familiar errors.
StatusOr<int32_t> ParsePortVariable(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  std::string_view view(text);
  std::string_view digits = view;
  bool negative = false;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  auto error = [&](std::string_view why) {
    return Status::Error("strconv.ParseInt: parsing " + base::Quote(view) + ": " +
                         std::string(why));
  };
  if (digits.empty()) return error("invalid syntax");
  // Checked before the conversion, so that "12x" is a syntax error and from_chars below can fail
  // only by overflow.
  for (char c : digits) {
    if (c < '0' || c > '9') return error("invalid syntax");
  }
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // The negative side reaches one further: "-2147483648" passes, "2147483648" does not.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  if (ec != std::errc() || end != digits.data() + digits.size() || magnitude > limit) {
    return error("value out of range");
  }
  // Negated in 64 bits because 2147483648 itself does not fit in int32_t.
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude)
                                       : static_cast<int64_t>(magnitude));
}

}  // namespace

StatusOr<PortRange> ParsePortRange(const char* min_text, const char* max_text) {
  StatusOr<int32_t> min = ParsePortVariable(min_text);
  if (!min.ok()) {
    return Status::Error("Couldn't get value from PLUGIN_MIN_PORT: " + min.status().message());
  }
  StatusOr<int32_t> max = ParsePortVariable(max_text);
  if (!max.ok()) {
    return Status::Error("Couldn't get value from PLUGIN_MAX_PORT: " + max.status().message());
  }
  // An unset variable takes part as 0, so a minimum of 5000 with no maximum is refused here.
  if (*min > *max) {
    return Status::Error("PLUGIN_MIN_PORT value of " + std::to_string(*min) +
                         " is greater than PLUGIN_MAX_PORT value of " + std::to_string(*max));
  }
  return PortRange{*min, *max};
}

StatusOr<std::unique_ptr<Listener>> Listener::Open(PortRange range) {
  // Ports outside 0..65535 can never be bound; skipping them keeps a huge
  // range from spinning through billions of failures.
  int64_t first = std::max<int64_t>(range.min, 0);
  // A range of 70000 to 80000 becomes 70000 to 65535, so the loop never runs and the error below
  // is returned.
  int64_t last = std::min<int64_t>(range.max, 65535);
  for (int64_t port = first; port <= last; ++port) {
    platform::Socket socket = platform::ListenOnLoopback(static_cast<int>(port));
    if (socket == platform::kNoSocket) continue;
    // Asks the socket for its port because after binding port 0 the loop variable does not hold
    // the real one.
    int bound_port = platform::LocalPort(socket);
    if (bound_port < 0) {
      platform::CloseSocket(socket);
      continue;
    }
    return std::unique_ptr<Listener>(new Listener(socket, bound_port));
  }
  return Status::Error("Couldn't bind plugin TCP listener");
}

Listener::~Listener() { platform::CloseSocket(socket_); }

std::string Listener::address() const { return "127.0.0.1:" + std::to_string(port_); }

// Does not close the socket, which stays the destructor's task.
void Listener::Interrupt() { platform::ShutdownSocket(socket_); }

}  // namespace framework::plugin
