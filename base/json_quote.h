// JSON string escaping shared by the value codecs, the plugin's JSON log and
// reattach record, and the service codec.
//
// Thread-safety: pure functions.
#ifndef BASE_JSON_QUOTE_H_
#define BASE_JSON_QUOTE_H_

#include <string>
#include <string_view>

namespace base {

// AppendJsonEscape: the escape for the ASCII byte `c`: the short form JSON
// has for a quote, a backslash and \n \r \t \b \f, else "\u00XX" (control
// characters, and the HTML-significant bytes the service codec escapes as
// Go does).
inline void AppendJsonEscape(unsigned char c, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out->append("\\\"");
      break;
    case '\\':
      out->append("\\\\");
      break;
    case '\n':
      out->append("\\n");
      break;
    case '\r':
      out->append("\\r");
      break;
    case '\t':
      out->append("\\t");
      break;
    case '\b':
      out->append("\\b");
      break;
    case '\f':
      out->append("\\f");
      break;
    default: {
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
      out->append(esc, 6);
    }
  }
}

// AppendJsonQuoted: `text` as a JSON string literal with the escapes JSON
// requires (\" \\ \n \r \t \b \f, \u00XX for other control characters);
// everything else, UTF-8 included, passes unchanged.
inline void AppendJsonQuoted(std::string_view text, std::string* out) {
  out->push_back('"');
  const char* run = text.data();
  const char* end = text.data() + text.size();
  for (const char* p = run; p != end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out->append(run, p);
    run = p + 1;
    AppendJsonEscape(c, out);
  }
  out->append(run, end);
  out->push_back('"');
}

}  // namespace base

#endif  // BASE_JSON_QUOTE_H_
