// AppendJsonQuoted: `text` as a JSON string literal with the escapes JSON
// requires (\" \\ \n \r \t \b \f, \u00XX for other control characters);
// everything else, UTF-8 included, passes unchanged. Shared by the value
// codecs and the plugin's JSON log and reattach record.
//
// Thread-safety: pure function.
#ifndef BASE_JSON_QUOTE_H_
#define BASE_JSON_QUOTE_H_

#include <string>
#include <string_view>

namespace base {

inline void AppendJsonQuoted(std::string_view text, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  const char* run = text.data();
  const char* end = text.data() + text.size();
  for (const char* p = run; p != end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out->append(run, p);
    run = p + 1;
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
  out->append(run, end);
  out->push_back('"');
}

}  // namespace base

#endif  // BASE_JSON_QUOTE_H_
