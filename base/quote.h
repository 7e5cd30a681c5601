// Quote: `text` in double quotes with the escapes of Go's %q verb, the form
// in which the messages that users compare against (URL errors, transport
// errors, the plugin's command-line and handshake complaints) show a text.
//
// Escapes: \" \\ \a \b \f \n \r \t \v, \xNN for other control characters
// and for every byte that is not part of well-formed UTF-8 (overlong forms
// and surrogates included); other valid UTF-8 passes unchanged.
//
// Thread-safety: pure functions.
#ifndef BASE_QUOTE_H_
#define BASE_QUOTE_H_

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace base {

// The length of the well-formed UTF-8 sequence at the start of `s` (1 for
// ASCII), or 0 when it is not one.
inline size_t Utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  size_t length;
  unsigned min_code;
  unsigned code;
  if (b0 < 0x80) return 1;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, code = b0 & 0x1F, min_code = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, code = b0 & 0x0F, min_code = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, code = b0 & 0x07, min_code = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  if (code < min_code || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

inline std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text[0]);
    size_t length = Utf8SequenceLength(text);
    char buf[8];
    if (length == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      length = 1;
    } else if (length > 1) {
      out.append(text.substr(0, length));
    } else {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

}  // namespace base

#endif  // BASE_QUOTE_H_
