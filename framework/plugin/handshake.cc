#include "framework/plugin/handshake.h"

#include <charconv>
#include <cstdio>

#include "base/quote.h"

namespace framework::plugin {
namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Go's strconv.Atoi: optional sign, then at least one decimal digit, and the
// result must fit in 64 bits.
bool IsDecimalInteger(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  long long value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && end == digits.data() + digits.size();
}

// Length of the valid UTF-8 sequence at the start of `s`, 0 when invalid.

}  // namespace

bool MagicCookieMatches(const char* cookie) {
  return cookie != nullptr && kMagicCookieValue == cookie;
}

int NegotiateProtocolVersion(const char* offer, std::string* complaints) {
  // We speak one version only, and it is chosen whatever the host offered:
  // an old host then fails with its own clear message. The offer is still
  // read so that malformed entries are reported.
  if (offer != nullptr && *offer != '\0') {
    std::string_view rest(offer);
    while (true) {
      size_t comma = rest.find(',');
      std::string_view entry = rest.substr(0, comma);
      if (!IsDecimalInteger(entry)) {
        *complaints += "server sent invalid plugin version " + base::Quote(entry);
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return kAppProtocolVersion;
}

std::string HandshakeLine(int app_version, std::string_view network, std::string_view address,
                          std::string_view der_certificate) {
  std::string line = std::to_string(kCoreProtocolVersion);
  line += '|';
  line += std::to_string(app_version);
  line += '|';
  line += network;
  line += '|';
  line += address;
  line += '|';
  line += kProtocolType;
  line += '|';
  line += Base64NoPadding(der_certificate);
  line += '\n';
  return line;
}

std::string Base64NoPadding(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kBase64Alphabet[(n >> 18) & 63];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += kBase64Alphabet[(n >> 6) & 63];
    out += kBase64Alphabet[n & 63];
  }
  size_t left = bytes.size() - i;
  if (left == 1) {
    unsigned n = at(i) << 16;
    out += kBase64Alphabet[(n >> 18) & 63];
    out += kBase64Alphabet[(n >> 12) & 63];
  } else if (left == 2) {
    unsigned n = (at(i) << 16) | (at(i + 1) << 8);
    out += kBase64Alphabet[(n >> 18) & 63];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += kBase64Alphabet[(n >> 6) & 63];
  }
  return out;
}

bool DecodeBase64(std::string_view text, std::string* bytes) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return false;
  bytes->clear();
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const char* p = c == '\0' ? nullptr : std::char_traits<char>::find(kBase64Alphabet, 64, c);
    if (p == nullptr) return false;
    buffer = (buffer << 6) | static_cast<unsigned>(p - kBase64Alphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes->push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return true;
}

}  // namespace framework::plugin
