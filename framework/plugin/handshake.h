// What a plugin and the host that launched it agree on before any gRPC call:
// the magic cookie that proves the host launched us, the negotiated
// application protocol version, and the handshake line announcing the
// listener.
//
// Thread-safety: pure functions and constants.
#ifndef FRAMEWORK_PLUGIN_HANDSHAKE_H_
#define FRAMEWORK_PLUGIN_HANDSHAKE_H_

#include <string>
#include <string_view>

namespace framework::plugin {

inline constexpr int kCoreProtocolVersion = 1;
inline constexpr int kAppProtocolVersion = 5;
inline constexpr std::string_view kProtocolType = "grpc";
inline constexpr std::string_view kMagicCookieKey = "TF_PLUGIN_MAGIC_COOKIE";
inline constexpr std::string_view kMagicCookieValue =
    "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";
inline constexpr std::string_view kNotAPluginMessage =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

// True when `cookie` (null when the variable is unset) is exactly the value.
bool MagicCookieMatches(const char* cookie);

// Chooses the application protocol version from the host's offer, the
// comma-separated list in PLUGIN_PROTOCOL_VERSIONS (`offer` null when unset).
// Every entry that is not a decimal integer adds a complaint, without line
// end, to `*complaints`.
int NegotiateProtocolVersion(const char* offer, std::string* complaints);

// "1|5|tcp|127.0.0.1:PORT|grpc|CERT\n"; `der_certificate` is empty when the
// listener has no TLS, else it is sent as unpadded standard base64.
std::string HandshakeLine(int app_version, std::string_view network, std::string_view address,
                          std::string_view der_certificate);

// Standard-alphabet base64 without '=' padding.
std::string Base64NoPadding(std::string_view bytes);
// Decodes standard-alphabet base64 with or without padding; false on a bad
// character or length.
bool DecodeBase64(std::string_view text, std::string* bytes);

}  // namespace framework::plugin

#endif  // FRAMEWORK_PLUGIN_HANDSHAKE_H_
