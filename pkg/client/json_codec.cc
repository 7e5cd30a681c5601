/*
 * Turns C++ objects into JSON text and back, guided by JsonType tables that give the shape of
 * memory reached through void pointers. EncodeJson recurses through Encode and appends to one
 * output string, handing untyped values to AppendAny. DecodeJson and DecodeJsonEvents each build a
 * Decoder for a single run over the text: the first stores values straight into the target, the
 * second reports parts to a JsonEvents sink. Both share one cursor and the same readers for
 * strings, numbers, objects and arrays. A syntax error ends the run at once, while a value of the
 * wrong type is noted, stepped over and returned once the rest has been read.
 */
#include "pkg/client/json_codec.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/json_quote.h"

namespace client {
namespace json_internal {

// Descriptors for the leaf shapes. The name is the text that ends a type error, as in "cannot
// unmarshal string into value of type int64".
const JsonType kStringType{JsonType::Kind::kString, "string"};
const JsonType kInt64Type{JsonType::Kind::kInt64, "int64"};
const JsonType kInt32Type{JsonType::Kind::kInt32, "int32"};
const JsonType kBoolType{JsonType::Kind::kBool, "bool"};
const JsonType kTimeType{JsonType::Kind::kTime, "timestamp"};
const JsonType kAnyType{JsonType::Kind::kAny, "any"};
const JsonType kRawType{JsonType::Kind::kRaw, "raw JSON"};

}  // namespace json_internal

namespace {

using Kind = JsonType::Kind;

// ---------------------------------------------------------------- encoding

// Length of the well-formed UTF-8 sequence at `s[i]`, or 0.
size_t Utf8SequenceLength(std::string_view s, size_t i, uint32_t* code_point) {
  // The cast matters where char is signed: a byte such as 0xe2 would otherwise compare as negative
  // and take the ASCII branch.
  const auto byte = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t len;
  uint32_t cp;
  if (c < 0x80) {
    *code_point = c;
    return 1;
  } else if (c >= 0xc2 && c <= 0xdf) {
    // Lead bytes 0xc0 and 0xc1 are left out because they could only begin overlong two-byte forms,
    // so this length needs no later range check.
    len = 2;
    cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    cp = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // Checked before the loop so that the continuation reads stay inside `s`; a sequence cut off by
  // the end of the text counts as malformed.
  if (i + len > s.size()) return 0;
  // Each continuation byte adds six bits. For e2 82 ac, cp goes 0x2, 0x82, 0x20ac, and the length
  // returned is 3.
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
    cp = cp << 6 | (byte(i + k) & 0x3f);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
      (cp >= 0xd800 && cp <= 0xdfff)) {
    return 0;
  }
  *code_point = cp;
  return len;
}

// Bytes that need no change are copied in runs: `plain_start` marks the first byte not yet
// written, and whatever needs replacing flushes the run before it and restarts the run after it.
// Well-formed non-ASCII text therefore goes out as raw UTF-8, not as escapes.
void AppendQuoted(std::string_view s, std::string* out) {
  out->push_back('"');
  size_t plain_start = 0;
  size_t i = 0;
  auto flush = [&](size_t end) { out->append(s.data() + plain_start, end - plain_start); };
  while (i < s.size()) {
    unsigned char c = s[i];
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      ++i;
      continue;
    }
    // The ASCII bytes that get here are controls, the quote, the backslash and <, > and &. DEL
    // (0x7f) passes as plain.
    if (c < 0x80) {
      flush(i);
      base::AppendJsonEscape(c, out);
      plain_start = ++i;
      continue;
    }
    uint32_t cp;
    size_t len = Utf8SequenceLength(s, i, &cp);
    // Only one byte is dropped per failure, so a stray lead byte does not swallow the text after
    // it: c3 followed by 'a' gives the replacement escape and then a plain 'a'.
    if (len == 0) {
      flush(i);
      out->append("\\ufffd");
      plain_start = ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      flush(i);
      out->append(cp == 0x2028 ? "\\u2028" : "\\u2029");
      // The assignments run right to left, so `i` moves past the sequence first and the new run
      // starts there.
      plain_start = i += len;
    } else {
      i += len;
    }
  }
  flush(s.size());
  out->push_back('"');
}

template <typename Int>
void AppendInteger(Int value, std::string* out) {
  // The longest results, the smallest int64 and the largest uint64, take 20 characters each, so
  // to_chars cannot run out of room and its error code needs no check.
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  out->append(buf, result.ptr);
}

// Writes a value that has no JsonType table, recursing into arrays and objects. It can fail on a
// non-finite number or on binary data, and then `out` keeps the text written up to that point.
Status AppendAny(const JsonValue& value, std::string* out) {
  switch (value.type()) {
    case JsonValue::value_t::null:
    case JsonValue::value_t::discarded:
      out->append("null");
      return Status::Ok();
    case JsonValue::value_t::boolean:
      out->append(value.get<bool>() ? "true" : "false");
      return Status::Ok();
    case JsonValue::value_t::number_integer:
      AppendInteger(value.get<int64_t>(), out);
      return Status::Ok();
    case JsonValue::value_t::number_unsigned:
      AppendInteger(value.get<uint64_t>(), out);
      return Status::Ok();
    case JsonValue::value_t::number_float:
      return AppendJsonNumber(value.get<double>(), out);
    case JsonValue::value_t::string:
      AppendQuoted(value.get_ref<const std::string&>(), out);
      return Status::Ok();
    case JsonValue::value_t::array: {
      out->push_back('[');
      bool first = true;
      for (const JsonValue& item : value) {
        if (!first) out->push_back(',');
        first = false;
        if (Status s = AppendAny(item, out); !s.ok()) return s;
      }
      out->push_back(']');
      return Status::Ok();
    }
    case JsonValue::value_t::object: {
      // nlohmann's object is an ordered std::map: keys come in byte order.
      out->push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out->push_back(',');
        first = false;
        AppendQuoted(key, out);
        out->push_back(':');
        if (Status s = AppendAny(item, out); !s.ok()) return s;
      }
      out->push_back('}');
      return Status::Ok();
    }
    case JsonValue::value_t::binary:
      return Status::Error("json: unsupported type: binary");
  }
  return Status::Ok();
}

// State carried through `visit`, whose callback takes a raw pointer instead of captures. It holds
// the comma state and the first error between one entry and the next.
struct MapEncodeContext {
  const JsonType* element;
  std::string* out;
  bool first;
  Status status;
};

// `value` must point to an object of exactly the C++ type that `type` describes, since the casts
// below are unchecked. Text is only appended, and on an error `out` is left with an unfinished
// value that the caller has to discard.
Status Encode(const JsonType* type, const void* value, std::string* out) {
  switch (type->kind) {
    case Kind::kString:
      AppendQuoted(*static_cast<const std::string*>(value), out);
      return Status::Ok();
    case Kind::kInt64:
      AppendInteger(*static_cast<const int64_t*>(value), out);
      return Status::Ok();
    case Kind::kInt32:
      AppendInteger(*static_cast<const int32_t*>(value), out);
      return Status::Ok();
    case Kind::kBool:
      out->append(*static_cast<const bool*>(value) ? "true" : "false");
      return Status::Ok();
    case Kind::kTime: {
      auto text = static_cast<const Timestamp*>(value)->ToRfc3339();
      if (!text.ok())
        return Status::Error("json: error calling MarshalJSON for type timestamp: " +
                             text.status().message());
      out->push_back('"');
      out->append(*text);
      out->push_back('"');
      return Status::Ok();
    }
    case Kind::kAny:
      return AppendAny(*static_cast<const JsonValue*>(value), out);
    case Kind::kRaw: {
      const std::string& text = static_cast<const RawJson*>(value)->text;
      // The text goes out as it is, without a syntax check, so whoever fills a RawJson must supply
      // one complete JSON value. An empty text becomes null because writing nothing would leave a
      // key without a value.
      out->append(text.empty() ? "null" : text);
      return Status::Ok();
    }
    case Kind::kRecord: {
      out->push_back('{');
      bool first = true;
      for (size_t i = 0; i < type->field_count; ++i) {
        const JsonField& field = type->fields[i];
        const void* member = field.const_member(value);
        // The omit-empty flag takes effect only for string fields; a field of another kind is
        // written even when it carries the flag.
        if ((field.flags & kJsonOmitEmpty) && field.type->kind == Kind::kString &&
            static_cast<const std::string*>(member)->empty()) {
          continue;
        }
        // The comma depends on what has been written and not on `i`, because the leading fields
        // may have been omitted.
        if (!first) out->push_back(',');
        first = false;
        AppendQuoted(field.key, out);
        out->push_back(':');
        if (Status s = Encode(field.type, member, out); !s.ok()) return s;
      }
      out->push_back('}');
      return Status::Ok();
    }
    case Kind::kOptional:
      if (!type->present(value)) {
        out->append("null");
        return Status::Ok();
      }
      return Encode(type->element, type->get(value), out);
    case Kind::kList: {
      // An absent list is written as null, while one that is present with no elements is written
      // as [].
      if (!type->present(value)) {
        out->append("null");
        return Status::Ok();
      }
      out->push_back('[');
      const size_t n = type->size(value);
      for (size_t i = 0; i < n; ++i) {
        if (i > 0) out->push_back(',');
        if (Status s = Encode(type->element, type->at(value, i), out); !s.ok()) return s;
      }
      out->push_back(']');
      return Status::Ok();
    }
    case Kind::kMap: {
      if (!type->present(value)) {
        out->append("null");
        return Status::Ok();
      }
      out->push_back('{');
      MapEncodeContext context{type->element, out, true, Status::Ok()};
      type->visit(value, &context, [](void* raw, const std::string& key, const void* element) {
        auto* c = static_cast<MapEncodeContext*>(raw);
        // The callback returns nothing and so cannot end the visit. After a failure the remaining
        // entries are passed over here, which keeps the first error.
        if (!c->status.ok()) return;
        if (!c->first) c->out->push_back(',');
        c->first = false;
        AppendQuoted(key, c->out);
        c->out->push_back(':');
        c->status = Encode(c->element, element, c->out);
      });
      if (!context.status.ok()) return context.status;
      out->push_back('}');
      return Status::Ok();
    }
  }
  return Status::Ok();
}

// ---------------------------------------------------------------- decoding
//
// A decoder of our own rather than nlohmann's sax_parse, for three reasons
// measured against nlohmann 3.11.2:
// - it accepts what the service's peers accept and nlohmann refuses: invalid
//   UTF-8 and lone surrogate escapes inside strings (read as U+FFFD), and
//   numbers past a double's range (a type error; decoding goes on, and a
//   later syntax error still wins);
// - RawJson keeps a value's exact text, and nlohmann's events carry no
//   position in the text;
// - a 10,000-rule listing (8.5 MB) decodes into records in 22 ms here, while
//   nlohmann's parser alone, with a handler that does nothing, takes 105 ms.
// Its syntax errors name the byte at fault and what was expected there, in
// the wording users have always seen.

// The JSON kind of the value that starts with `c`, as type errors name it.
const char* KindOfValue(char c) {
  // Callers must have checked that `c` can start a value, because anything not listed, digits and
  // the minus sign included, is called a number.
  switch (c) {
    case '{':
      return "object";
    case '[':
      return "array";
    case '"':
      return "string";
    case 't':
    case 'f':
      return "bool";
    case 'n':
      return "null";
    default:
      return "number";
  }
}

// A byte as syntax errors quote it: 'x'.
std::string QuoteByte(unsigned char c) {
  // The single quote is the delimiter, so it is escaped inside the quotes; the double quote is
  // shown as it is.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string inner;
  switch (c) {
    case '\a':
      inner = "\\a";
      break;
    case '\b':
      inner = "\\b";
      break;
    case '\f':
      inner = "\\f";
      break;
    case '\n':
      inner = "\\n";
      break;
    case '\r':
      inner = "\\r";
      break;
    case '\t':
      inner = "\\t";
      break;
    case '\v':
      inner = "\\v";
      break;
    case '\\':
      inner = "\\\\";
      break;
    default:
      if (c < 0x20 || c == 0x7f) {
        char buf[8];
        // Other control bytes are shown in hex, so byte 0x01 reads '\x01'.
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        inner = buf;
      } else if (c < 0x80) {
        inner = std::string(1, static_cast<char>(c));
      } else {
        // The byte read as the code point U+00XX.
        inner.push_back(static_cast<char>(0xc0 | (c >> 6)));
        inner.push_back(static_cast<char>(0x80 | (c & 0x3f)));
      }
  }
  return "'" + inner + "'";
}

// Bytes that a string holds as they are: ASCII other than controls, the
// quote and the backslash.
constexpr auto kPlainAscii = [] {
  std::array<bool, 256> table{};
  // Entries from 0x80 up stay false, so a scan over plain bytes stops at non-ASCII text and leaves
  // it to the UTF-8 check.
  for (int c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
  return table;
}();

// Builds a JsonValue in place from the parts of a JSON value.
class JsonValueBuilder final : public JsonEvents {
 public:
  // `root` is written in place and must outlive the builder.
  explicit JsonValueBuilder(JsonValue* root) : root_(root) {}

  void Null() override { Slot() = nullptr; }
  void Bool(bool value) override { Slot() = value; }
  // Walk reports numbers as doubles, so 5 is held as a float, and 9007199254740993 is held as
  // 9007199254740992.
  void Number(double value) override { Slot() = value; }
  void String(std::string value) override { Slot() = std::move(value); }
  void BeginObject() override { Open(JsonValue::object()); }
  // A repeated key takes the last value.
  void Key(std::string_view key) override { member_ = &(*open_.back())[std::string(key)]; }
  void EndObject() override { open_.pop_back(); }
  void BeginArray() override { Open(JsonValue::array()); }
  void EndArray() override { open_.pop_back(); }

 private:
  // Finds where the next value goes: the root when nothing is open, a new element in an array, or
  // the slot of the last key in an object. The array case appends on each call, so this must be
  // called exactly once per value.
  JsonValue& Slot() {
    if (open_.empty()) return *root_;
    if (open_.back()->is_array()) return open_.back()->emplace_back();
    // After a nested container closes, `member_` may still point inside it. That does no harm
    // because Walk sends Key before each member's value, which sets it again.
    return *member_;
  }

  // An open container stays where it is: its parent grows only once it is
  // closed.
  void Open(JsonValue empty) {
    JsonValue& slot = Slot();
    slot = std::move(empty);
    open_.push_back(&slot);
  }

  JsonValue* root_;
  std::vector<JsonValue*> open_;
  JsonValue* member_ = nullptr;  // the slot of the last key read
};

// The reading methods share one convention. True means the value was consumed and `pos_` is just
// past it; false means `syntax_error_` is set and callers must return at once. Type errors do not
// make them return false. The state is never reset, so one Decoder serves one run.
class Decoder {
 public:
  Decoder(std::string_view text, JsonFraming framing) : text_(text), framing_(framing) {}

  Status Run(const JsonType* type, void* value) {
    return Run([&] { return Value(type, value, nullptr); });
  }

  Status Run(JsonEvents* events) {
    return Run([&] { return Walk(events); });
  }

 private:
  // `read_top` reads the top-level value at pos_.
  template <typename ReadFn>
  Status Run(ReadFn&& read_top) {
    // Text with nothing but blanks is reported apart from text that breaks off inside a value: for
    // a first-value read the first is "EOF" and the second "unexpected EOF".
    SkipBlanks();
    if (pos_ == text_.size()) {
      return Status::Error(framing_ == JsonFraming::kFirstValue ? "EOF"
                                                                : "unexpected end of JSON input");
    }
    top_start_ = pos_;
    // A syntax error hides a type error noted earlier, and the check for trailing text below does
    // the same. In either case the target may already be partly written.
    if (!read_top()) return syntax_error_;
    // With kFirstValue the text after the value is not looked at, so the caller may have more data
    // there.
    if (framing_ == JsonFraming::kWholeText) {
      SkipBlanks();
      if (pos_ < text_.size()) {
        return Status::Error("invalid character " + QuoteByte(text_[pos_]) +
                             " after top-level value");
      }
    }
    return type_error_;
  }

  // Where a value is being stored, for type error messages.
  struct Context {
    const char* record;
    std::string_view key;
  };

  // Steps over `c` if it is next.
  bool Consume(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  void SkipBlanks() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // The error paths are marked cold: kept out of line, they leave the
  // compiler room to inline the string copies of String(), the decoder's
  // hottest spot, in a file this size.
  [[gnu::cold]] bool SyntaxError(std::string_view where) {
    // `pos_` must stand on the byte at fault, since that byte is quoted in the message. At the end
    // of the text there is no such byte and `where` goes unused, which is why callers that have
    // run out of text pass an empty string.
    if (pos_ >= text_.size()) {
      syntax_error_ = Status::Error(
          framing_ == JsonFraming::kFirstValue ? "unexpected EOF" : "unexpected end of JSON input");
    } else {
      syntax_error_ =
          Status::Error("invalid character " + QuoteByte(text_[pos_]) + " " + std::string(where));
    }
    return false;
  }

  [[gnu::cold]] void TypeError(std::string_view what, const JsonType* type,
                               const Context* context) {
    // Only the first mismatch is kept, however many follow in the rest of the text.
    if (!type_error_.ok()) return;
    std::string message = "json: cannot unmarshal " + std::string(what) + " into ";
    // With a context the message names the record and field, as in "into field Rule.port of type
    // int64". List and map elements are passed the context of the field that holds them.
    if (context != nullptr) {
      message +=
          "field " + std::string(context->record) + "." + std::string(context->key) + " of type ";
    } else {
      message += "value of type ";
    }
    type_error_ = Status::Error(message + type->name);
  }

  // Reads `word` (true, false, null) at pos_.
  bool Literal(std::string_view word) {
    for (size_t i = 0; i < word.size(); ++i, ++pos_) {
      if (pos_ >= text_.size()) return SyntaxError("");
      if (text_[pos_] != word[i]) {
        return SyntaxError("in literal " + std::string(word) + " (expecting " + QuoteByte(word[i]) +
                           ")");
      }
    }
    return true;
  }

  // Takes any position, including one past the end, so the callers need no bounds check of their
  // own.
  bool IsDigit(size_t p) const { return p < text_.size() && text_[p] >= '0' && text_[p] <= '9'; }

  // Scans a number; `*literal` is its text.
  bool Number(std::string_view* literal) {
    // Expects `pos_` on a minus sign or a digit, which the callers check from the first byte.
    size_t start = pos_;
    if (text_[pos_] == '-') {
      ++pos_;
      if (!IsDigit(pos_)) return SyntaxError("in numeric literal");
    }
    // A leading zero stands alone. In 01 the number ends after the 0, and the 1 is left for the
    // caller to judge as whatever follows a value.
    if (text_[pos_] == '0') {
      ++pos_;
    } else {
      while (IsDigit(pos_)) ++pos_;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!IsDigit(pos_)) return SyntaxError("after decimal point in numeric literal");
      while (IsDigit(pos_)) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!IsDigit(pos_)) return SyntaxError("in exponent of numeric literal");
      while (IsDigit(pos_)) ++pos_;
    }
    *literal = text_.substr(start, pos_ - start);
    return true;
  }

  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool Hex4(uint32_t* value) {
    *value = 0;
    // `pos_` moves along with the digits, so on a failure it already stands on the bad digit that
    // the message quotes.
    for (int i = 0; i < 4; ++i, ++pos_) {
      if (pos_ >= text_.size()) return SyntaxError("");
      int h = HexValue(text_[pos_]);
      if (h < 0) return SyntaxError("in \\u hexadecimal character escape");
      *value = *value << 4 | static_cast<uint32_t>(h);
    }
    return true;
  }

  static void AppendUtf8(uint32_t cp, std::string* out) {
    // The shortest form is chosen by range: U+00E9 falls in the second and gives c3 a9. Surrogates
    // must not be passed in; String replaces or joins them first.
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xc0 | cp >> 6));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xe0 | cp >> 12));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
      out->push_back(static_cast<char>(0xf0 | cp >> 18));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
  }

  // Reads a string at pos_ (the opening quote). With `out` null the string
  // is only checked.
  bool String(std::string* out) {
    // As in AppendQuoted, unchanged bytes are copied in runs that start at `plain_start`. An
    // escape or a malformed byte ends the run, appends its replacement and starts a new run after
    // it.
    ++pos_;
    size_t plain_start = pos_;
    if (out != nullptr) out->clear();
    while (true) {
      if (pos_ >= text_.size()) return SyntaxError("");
      unsigned char c = text_[pos_];
      if (c == '"') {
        if (out != nullptr) out->append(text_.data() + plain_start, pos_ - plain_start);
        ++pos_;
        return true;
      }
      // Control bytes must be written as escapes, so a raw newline or tab inside a string is a
      // syntax error.
      if (c < 0x20) return SyntaxError("in string literal");
      if (c == '\\') {
        if (out != nullptr) out->append(text_.data() + plain_start, pos_ - plain_start);
        ++pos_;
        if (pos_ >= text_.size()) return SyntaxError("");
        char e = text_[pos_++];
        char simple = 0;
        switch (e) {
          case '"':
            simple = '"';
            break;
          case '\\':
            simple = '\\';
            break;
          case '/':
            simple = '/';
            break;
          case 'b':
            simple = '\b';
            break;
          case 'f':
            simple = '\f';
            break;
          case 'n':
            simple = '\n';
            break;
          case 'r':
            simple = '\r';
            break;
          case 't':
            simple = '\t';
            break;
          case 'u': {
            uint32_t cp;
            if (!Hex4(&cp)) return false;
            if (cp >= 0xd800 && cp < 0xdc00) {
              // A high surrogate counts only with a low one right after it.
              size_t save = pos_;
              uint32_t low = 0;
              if (pos_ + 1 < text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
                pos_ += 2;
                if (!Hex4(&low)) return false;
              }
              if (low >= 0xdc00 && low < 0xe000) {
                cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
              } else {
                pos_ = save;
                cp = 0xfffd;
              }
            } else if (cp >= 0xdc00 && cp < 0xe000) {
              cp = 0xfffd;
            }
            if (out != nullptr) AppendUtf8(cp, out);
            break;
          }
          default:
            // `e` was already stepped over, so step back to make the message quote the unknown
            // escape letter.
            --pos_;
            return SyntaxError("in string escape code");
        }
        if (simple != 0 && out != nullptr) out->push_back(simple);
        plain_start = pos_;
        continue;
      }
      if (c < 0x80) {
        // Plain ASCII runs dominate; step over them in one tight loop.
        ++pos_;
        while (pos_ < text_.size() && kPlainAscii[static_cast<unsigned char>(text_[pos_])]) ++pos_;
        continue;
      }
      uint32_t cp;
      size_t len = Utf8SequenceLength(text_, pos_, &cp);
      if (len == 0) {
        if (out != nullptr) {
          out->append(text_.data() + plain_start, pos_ - plain_start);
          // These three bytes are U+FFFD in UTF-8. One is written for each malformed byte, and
          // reading resumes at the very next byte.
          out->append("\xef\xbf\xbd");
        }
        plain_start = ++pos_;
      } else {
        pos_ += len;
      }
    }
  }

  // Counts one more level of nesting for the value at pos_ (an opening
  // bracket) while it lives.
  class Nesting {
   public:
    // Counted in the constructor and given back in the destructor, so each return path of Object
    // and Array leaves `depth_` right, including the one taken when ok() is false.
    explicit Nesting(Decoder* decoder) : decoder_(decoder) { ++decoder_->depth_; }
    ~Nesting() { --decoder_->depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    // False, with the syntax error set, when the limit is passed.
    bool ok() {
      // The limit itself is allowed; the first bracket beyond it fails. Skip, Walk and Value
      // recurse through Object and Array, so this also bounds the depth of the call stack.
      if (decoder_->depth_ <= kMaxJsonNestingDepth) return true;
      decoder_->syntax_error_ =
          Status::Error("invalid character " + QuoteByte(decoder_->text_[decoder_->pos_]) +
                        " exceeded max depth (" + std::to_string(kMaxJsonNestingDepth) +
                        " nested arrays and objects)");
      return false;
    }

   private:
    Decoder* decoder_;
  };

  // Checks and steps over one value.
  bool Skip() {
    SkipBlanks();
    if (pos_ >= text_.size()) return SyntaxError("");
    char c = text_[pos_];
    switch (c) {
      case '{':
        return Object([this](std::string_view) { return Skip(); });
      case '[':
        return Array([this] { return Skip(); });
      case '"':
        // Strings are still checked in full, so malformed text inside a value that is thrown away
        // fails the decoding like any other.
        return String(nullptr);
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          std::string_view literal;
          return Number(&literal);
        }
        return SyntaxError("looking for beginning of value");
    }
  }

  // Walks the members of an object at pos_, calling `member(key)` with pos_
  // at each member's value; `member` must consume that value.
  template <typename MemberFn>
  bool Object(MemberFn&& member) {
    Nesting nesting(this);
    if (!nesting.ok()) return false;
    ++pos_;
    SkipBlanks();
    if (Consume('}')) return true;
    // `key` may point into this buffer, which the next member overwrites, so `member` must copy
    // the key if it needs it later. Nested objects have buffers of their own.
    std::string key_buffer;
    while (true) {
      SkipBlanks();
      if (pos_ >= text_.size() || text_[pos_] != '"') {
        return SyntaxError("looking for beginning of object key string");
      }
      // Keys without escapes are used in place.
      size_t key_start = pos_ + 1;
      if (!String(&key_buffer)) return false;
      std::string_view key = text_.substr(key_start, pos_ - 1 - key_start);
      if (key.size() != key_buffer.size()) key = key_buffer;
      SkipBlanks();
      if (pos_ >= text_.size() || text_[pos_] != ':') return SyntaxError("after object key");
      ++pos_;
      SkipBlanks();
      if (!member(key)) return false;
      SkipBlanks();
      // After a comma the loop insists on another key, so {"a":1,} fails at the closing brace.
      if (Consume(',')) continue;
      if (Consume('}')) return true;
      return SyntaxError("after object key:value pair");
    }
  }

  template <typename ElementFn>
  bool Array(ElementFn&& element) {
    Nesting nesting(this);
    if (!nesting.ok()) return false;
    ++pos_;
    SkipBlanks();
    if (Consume(']')) return true;
    while (true) {
      SkipBlanks();
      // After a comma an element has to follow. In [1,] the element reader meets the bracket and
      // reports that it was looking for a value.
      if (!element()) return false;
      SkipBlanks();
      if (Consume(',')) continue;
      if (Consume(']')) return true;
      return SyntaxError("after array element");
    }
  }

  // Reads one value at pos_, passing its parts to `events`.
  bool Walk(JsonEvents* events) {
    SkipBlanks();
    if (pos_ >= text_.size()) return SyntaxError("");
    char c = text_[pos_];
    switch (c) {
      case '{':
        // Sent before the object is read, so after a syntax error a sink may have seen a Begin
        // with no matching End.
        events->BeginObject();
        if (!Object([&](std::string_view key) {
              events->Key(key);
              return Walk(events);
            })) {
          return false;
        }
        events->EndObject();
        return true;
      case '[':
        events->BeginArray();
        if (!Array([&] { return Walk(events); })) return false;
        events->EndArray();
        return true;
      case '"': {
        std::string s;
        if (!String(&s)) return false;
        events->String(std::move(s));
        return true;
      }
      case 't':
        if (!Literal("true")) return false;
        events->Bool(true);
        return true;
      case 'f':
        if (!Literal("false")) return false;
        events->Bool(false);
        return true;
      case 'n':
        if (!Literal("null")) return false;
        events->Null();
        return true;
      default: {
        if (c != '-' && (c < '0' || c > '9')) return SyntaxError("looking for beginning of value");
        std::string_view literal;
        if (!Number(&literal)) return false;
        double d = 0;
        if (!ParseDouble(literal, &d)) {
          // The number is well formed, so reading goes on. A null takes its place so that the sink
          // still gets a value for the key or element; for 1e400 the error names float64.
          TypeError("number " + std::string(literal), &kFloat64Type, nullptr);
          events->Null();
          return true;
        }
        events->Number(d);
        return true;
      }
    }
  }

  static bool ParseDouble(std::string_view literal, double* out) {
    auto result = std::from_chars(literal.data(), literal.data() + literal.size(), *out);
    // from_chars leaves `*out` alone when the result is out of range, so it has to be set here:
    // 1e-400 gives 0 and -1e-400 gives -0.0, while 1e400 returns false.
    if (result.ec == std::errc::result_out_of_range) {
      // Too small to hold rounds to zero; too large is an error.
      size_t e = literal.find_first_of("eE");
      bool tiny = e != std::string_view::npos && e + 1 < literal.size() && literal[e + 1] == '-';
      if (!tiny) return false;
      *out = literal[0] == '-' ? -0.0 : 0.0;
      return true;
    }
    return result.ec == std::errc();
  }

  template <typename Int>
  void StoreInteger(std::string_view literal, const JsonType* type, void* value,
                    const Context* context) {
    Int parsed;
    auto result = std::from_chars(literal.data(), literal.data() + literal.size(), parsed);
    // The whole literal must be used up. 1.0 and 1e3 stop at the '.' and the 'e' and are type
    // errors for an integer, as is 2147483648 for an int32; the target then keeps its value.
    if (result.ec != std::errc() || result.ptr != literal.data() + literal.size()) {
      TypeError("number " + std::string(literal), type, context);
      return;
    }
    *static_cast<Int*>(value) = parsed;
  }

  size_t FindField(const JsonType* record, std::string_view key, size_t hint) {
    // The search starts at `hint` and wraps around, so keys in table order match at the first try,
    // and repeated or reordered keys are still found. The comparison is exact, including case. A
    // result of `field_count` means no match.
    for (size_t n = 0; n < record->field_count; ++n) {
      size_t i = (hint + n) % record->field_count;
      if (key == record->fields[i].key) return i;
    }
    return record->field_count;
  }

  // Decodes the value at pos_ into `value` of shape `type`.
  bool Value(const JsonType* type, void* value, const Context* context) {
    SkipBlanks();
    if (pos_ >= text_.size()) return SyntaxError("");
    const char c = text_[pos_];
    // Null is dealt with before the shapes because it is accepted by every kind and is never a
    // type error.
    if (c == 'n') {
      if (!Literal("null")) return false;
      switch (type->kind) {
        case Kind::kOptional:
        case Kind::kList:
        case Kind::kMap:
          type->clear(value);
          break;
        case Kind::kAny:
          *static_cast<JsonValue*>(value) = nullptr;
          break;
        case Kind::kRaw:
          static_cast<RawJson*>(value)->text = "null";
          break;
        default:
          break;  // plain values and records keep what they hold
      }
      return true;
    }
    switch (type->kind) {
      case Kind::kString:
        // Leaving the switch with `break` means the value does not fit. It must happen before
        // `pos_` moves, because the code after the switch reads the value again from its first
        // byte.
        if (c != '"') break;
        return String(static_cast<std::string*>(value));
      case Kind::kBool:
        if (c == 't') {
          *static_cast<bool*>(value) = true;
          return Literal("true");
        }
        if (c == 'f') {
          *static_cast<bool*>(value) = false;
          return Literal("false");
        }
        break;
      case Kind::kInt64:
      case Kind::kInt32: {
        if (c != '-' && (c < '0' || c > '9')) break;
        std::string_view literal;
        if (!Number(&literal)) return false;
        if (type->kind == Kind::kInt64) {
          StoreInteger<int64_t>(literal, type, value, context);
        } else {
          StoreInteger<int32_t>(literal, type, value, context);
        }
        return true;
      }
      case Kind::kTime: {
        if (c != '"') break;
        size_t start = pos_ + 1;
        std::string unescaped;
        if (!String(&unescaped)) return false;
        std::string_view text = text_.substr(start, pos_ - 1 - start);
        if (text.size() != unescaped.size()) text = unescaped;
        auto parsed = Timestamp::ParseRfc3339(text);
        if (!parsed.ok()) {
          // The timestamp parser's own message is kept in place of a TypeError text, under the
          // same rule that the first error wins. The target is left as it was.
          if (type_error_.ok()) type_error_ = parsed.status();
        } else {
          *static_cast<Timestamp*>(value) = *parsed;
        }
        return true;
      }
      case Kind::kAny: {
        JsonValueBuilder builder(static_cast<JsonValue*>(value));
        return Walk(&builder);
      }
      case Kind::kRaw: {
        size_t start = pos_;
        if (!Skip()) return false;
        // The text kept runs from the first byte of the value to its last, with inner blanks and
        // escapes as written but without the blanks around it.
        static_cast<RawJson*>(value)->text.assign(text_.substr(start, pos_ - start));
        return true;
      }
      case Kind::kRecord: {
        if (c != '{') break;
        size_t hint = 0;
        return Object([&](std::string_view key) {
          size_t index = FindField(type, key, hint);
          // Unknown keys are ignored, though their values must still be valid JSON.
          if (index == type->field_count) return Skip();
          // May equal `field_count` after the last field; FindField's remainder brings it back to
          // 0.
          hint = index + 1;
          const JsonField& field = type->fields[index];
          // Lives on the stack only while this member is decoded, which is long enough because
          // TypeError copies what it needs into the message.
          Context member_context{type->name, field.key};
          return Value(field.type, field.member(value), &member_context);
        });
      }
      case Kind::kOptional: {
        // Check the shape first so that a mismatch leaves the value absent.
        if (!Accepts(type->element, c)) break;
        return Value(type->element, type->ensure(value), context);
      }
      case Kind::kList: {
        if (c != '[') break;
        // Drops the old elements first, so the result holds only what this array brings.
        type->empty(value);
        const size_t list_start = pos_;
        size_t count = 0;
        return Array([&]() {
          // Tested as the second element is about to be read, and only for a list that is itself
          // the top-level value. `first_size` then covers the bracket, the first element and the
          // comma: with 850 bytes of those and 8,500,000 left, the guess is 10,002. It only sizes
          // the storage, so a wrong guess does not change the result.
          if (count == 1 && list_start == top_start_) {
            // A long listing of similar records would otherwise move every
            // element several times while growing: guess its length from
            // the size of the first element and the text left.
            size_t first_size = pos_ - list_start;
            size_t guess = (text_.size() - pos_) / (first_size > 0 ? first_size : 1) + 2;
            if (guess > 16) type->reserve(value, guess);
          }
          ++count;
          // The element is added before its value is read, so one that does not fit still takes
          // its place and later elements keep their positions.
          return Value(type->element, type->append(value), context);
        });
      }
      case Kind::kMap: {
        if (c != '{') break;
        type->ensure(value);
        return Object([&](std::string_view key) {
          return Value(type->element, type->fresh(value, key), context);
        });
      }
    }
    // The JSON value does not fit: note it and step over the value.
    if (c != '{' && c != '[' && c != '"' && c != 't' && c != 'f' && c != '-' &&
        (c < '0' || c > '9')) {
      // Catches bytes that cannot start a value, such as a stray bracket or letter, which would
      // otherwise be reported as a type error.
      return SyntaxError("looking for beginning of value");
    }
    size_t start = pos_;
    if (!Skip()) return false;
    std::string what = KindOfValue(c);
    // Numbers are quoted in the message, as in "number 3.5"; for other kinds the kind alone is
    // named.
    if (what == "number") what += " " + std::string(text_.substr(start, pos_ - start));
    TypeError(what, type, context);
    return true;
  }

  // Whether a value starting with `c` can be held by `type` at all.
  static bool Accepts(const JsonType* type, char c) {
    // Must agree with the first-byte tests in Value. Null is not considered because Value handles
    // it earlier. Any and raw accept every byte here and leave bad ones to Walk and Skip.
    switch (type->kind) {
      case Kind::kString:
      case Kind::kTime:
        return c == '"';
      case Kind::kBool:
        return c == 't' || c == 'f';
      case Kind::kInt64:
      case Kind::kInt32:
        return c == '-' || (c >= '0' && c <= '9');
      case Kind::kRecord:
      case Kind::kMap:
        return c == '{';
      case Kind::kList:
        return c == '[';
      case Kind::kOptional:
        return Accepts(type->element, c);
      case Kind::kAny:
      case Kind::kRaw:
        return true;
    }
    return false;
  }

  static const JsonType kFloat64Type;

  std::string_view text_;
  JsonFraming framing_;
  // The next byte to read; the one cursor that all the readers move.
  size_t pos_ = 0;
  size_t top_start_ = 0;  // where the top-level value begins
  int depth_ = 0;         // arrays and objects open at pos_
  // Meaningful only after a reader has returned false.
  Status syntax_error_;
  // The first mismatch found, or OK; it is the result of a run that has no syntax error.
  Status type_error_;
};

// Exists for its name in Walk's range error; the kind is not used there.
const JsonType Decoder::kFloat64Type{JsonType::Kind::kAny, "float64"};

}  // namespace

Status AppendJsonNumber(double value, std::string* out) {
  // JSON has no notation for these values, so they fail before anything is appended.
  if (std::isnan(value) || std::isinf(value)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s", std::isnan(value) ? "NaN" : value > 0 ? "+Inf" : "-Inf");
    return Status::Error(std::string("json: unsupported value: ") + buf);
  }
  const double magnitude = std::fabs(value);
  // Zero is tested apart because its magnitude is below 1e-6 and it would otherwise come out in
  // exponent form. 1e20 is written out in full, 1e21 as 1e+21.
  const bool exponent_form = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buf[64];
  // Without a precision to_chars gives the shortest digits that read back as the same double. With
  // the range limited above, 64 bytes hold either form.
  auto result =
      std::to_chars(buf, buf + sizeof buf, value,
                    exponent_form ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view text(buf, result.ptr - buf);
  if (exponent_form) {
    // A one-digit exponent is written without its leading zero: 1e-07 -> 1e-7.
    size_t n = text.size();
    // Only negative exponents can have the extra zero, since positive ones start at 21. 1.5e-07
    // becomes 1.5e-7, while 1e-10 has a 1 in that place and is left alone.
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
      out->append(text.substr(0, n - 2));
      out->push_back(text[n - 1]);
      return Status::Ok();
    }
  }
  out->append(text);
  return Status::Ok();
}

Status EncodeJson(const JsonType* type, const void* value, std::string* out) {
  return Encode(type, value, out);
}

// When the error returned is a type error, the values that did fit have still been stored in
// `value`.
Status DecodeJson(std::string_view text, JsonFraming framing, const JsonType* type, void* value) {
  return Decoder(text, framing).Run(type, value);
}

Status DecodeJsonEvents(std::string_view text, JsonFraming framing, JsonEvents* events) {
  return Decoder(text, framing).Run(events);
}

}  // namespace client
