/*
 * Converts between JSON text and Value, with a Type steering both directions. Decoding is a
 * recursive descent: Decode branches on the type's kind, the token readers push the shared cursor
 * p_ forward, and Sequence and Members walk containers and hand each value to a callback. Skip
 * passes over members nobody wants and also measures the parts of a dynamic value, which a second
 * decoder then reads. EncodeValue is the mirror recursion and appends straight to the output. A
 * failure returns false up the stack while the containers add their key or index to the
 * ErrorTrail, which DecodeJson and EncodeJson turn into a Status.
 */
#include "framework/values/json_codec.h"

#include <charconv>
#include <optional>
#include <vector>

#include "framework/values/codec_error_trail.h"

namespace framework {
namespace {

// Bounds recursion for hostile input and for programmatically built types.
constexpr int kMaxDepth = 128;

// Picks the shortest form by range, then emits the code point in six-bit groups from the top.
// U+1F600 takes the last branch: the groups 0, 0x1f, 0x18 and 0 give f0 9f 98 80. Callers must
// pass neither a surrogate nor a value above 0x10ffff; ReadString sees to that before it calls.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out->push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

// ---------------------------------------------------------------- decoding

class JsonDecoder {
 public:
  // `base` is the offset of `text` within the whole document, for messages.
  JsonDecoder(std::string_view text, size_t base)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), base_(base) {}

  // On success the cursor stands just past the value, and whatever follows is left for the caller
  // to judge. On failure the message is in `trail` and the cursor stays where reading stopped.
  bool Decode(const Type& type, int depth, Value* out, ErrorTrail& trail);

  // True when only whitespace is left.
  bool AtEndAfterWhitespace() {
    SkipWhitespace();
    return p_ == end_;
  }
  // Counted from the start of the outermost document, as a decoder for a nested slice has a
  // non-zero base_.
  size_t offset() const { return base_ + static_cast<size_t>(p_ - begin_); }

 private:
  // Returns false in every case, so callers can report and return in one statement. The offset is
  // taken from the cursor at the time of the call, so moving p_ before or after a check changes
  // where the message points.
  bool Fail(ErrorTrail& trail, const std::string& what) {
    return trail.Fail(what + " at offset " + std::to_string(offset()));
  }
  bool Truncated(ErrorTrail& trail) { return Fail(trail, "unexpected end of JSON input"); }

  void SkipWhitespace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  // Does not look at the byte after the word. In "truex" the x is left over, and the caller
  // rejects it when it wants a comma, a closing bracket or the end of the text.
  bool Literal(std::string_view word, ErrorTrail& trail) {
    // The length test has to come first, or the comparison would read past end_.
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
      return Fail(trail, "invalid JSON literal");
    }
    p_ += word.size();
    return true;
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Takes exactly four hex digits and moves the cursor only once all are good, so an error offset
  // points at the first digit.
  bool ReadHex4(ErrorTrail& trail, uint32_t* v) {
    if (end_ - p_ < 4) return Truncated(trail);
    uint32_t x = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = HexDigit(p_[i]);
      if (d < 0) return Fail(trail, "invalid \\u escape");
      x = (x << 4) | static_cast<uint32_t>(d);
    }
    p_ += 4;
    *v = x;
    return true;
  }

  // Reads a string token (the opening quote is next) into *out.
  bool ReadString(ErrorTrail& trail, std::string* out) {
    ++p_;  // opening quote
    out->clear();
    while (true) {
      // Plain bytes are copied as one run rather than singly. The cast to unsigned char in the
      // loop matters: where char is signed, UTF-8 bytes from 0x80 up would be negative and pass
      // for control characters.
      const char* run = p_;
      while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) {
        ++p_;
      }
      out->append(run, p_);
      if (p_ == end_) return Truncated(trail);
      const char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      // The end and the closing quote are ruled out by now, so this is a backslash or a byte below
      // 0x20, which JSON admits only in escaped form.
      if (c != '\\') return Fail(trail, "control character in JSON string");
      ++p_;
      if (p_ == end_) return Truncated(trail);
      const char e = *p_++;
      switch (e) {
        case '"':
          out->push_back('"');
          break;
        case '\\':
          out->push_back('\\');
          break;
        case '/':
          out->push_back('/');
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!ReadHex4(trail, &cp)) return false;
          if (cp >= 0xd800 && cp < 0xdc00 && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
            const char* save = p_;
            p_ += 2;
            uint32_t low = 0;
            if (!ReadHex4(trail, &low)) return false;
            if (low >= 0xdc00 && low < 0xe000) {
              cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
            } else {
              p_ = save;
              cp = 0xfffd;
            }
          } else if (cp >= 0xd800 && cp < 0xe000) {
            cp = 0xfffd;  // unpaired surrogate
          }
          AppendUtf8(cp, out);
          break;
        }
        default:
          return Fail(trail, "invalid escape in JSON string");
      }
    }
  }

  // Reads a number token following the JSON grammar.
  bool ReadNumberText(ErrorTrail& trail, std::string_view* text) {
    // The result is a view into the input and not a copy, so it holds only as long as the decoded
    // text does.
    const char* start = p_;
    auto digits = [&] {
      const char* d = p_;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ != d;
    };
    if (p_ != end_ && *p_ == '-') ++p_;
    // A leading zero ends the integer part. "01" therefore yields the token 0, and the caller
    // trips over the 1.
    if (p_ != end_ && *p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return Fail(trail, "invalid JSON number");
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return Fail(trail, "invalid JSON number");
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return Fail(trail, "invalid JSON number");
    }
    *text = std::string_view(start, static_cast<size_t>(p_ - start));
    return true;
  }

  // Skips one value of any shape, checking its syntax.
  bool Skip(int depth, ErrorTrail& trail) {
    SkipWhitespace();
    if (p_ == end_) return Truncated(trail);
    // Checked on entry to each level, as in Decode, so ignored members obey the same limit as
    // wanted ones: depth 128 passes and 129 fails.
    if (depth > kMaxDepth) return Fail(trail, "JSON value is nested too deeply");
    // ReadString needs a place for its text; only the syntax counts here, so the content is
    // dropped.
    std::string scratch;
    std::string_view number;
    switch (*p_) {
      case 'n':
        return Literal("null", trail);
      case 't':
        return Literal("true", trail);
      case 'f':
        return Literal("false", trail);
      case '"':
        return ReadString(trail, &scratch);
      case '[':
        return Sequence(trail, [&](size_t) { return Skip(depth + 1, trail); });
      case '{':
        return Members(trail, [&](const std::string&) { return Skip(depth + 1, trail); });
      default:
        // Any other character lands here too, so a '}' where a value should start is reported as
        // an invalid number.
        return ReadNumberText(trail, &number);
    }
  }

  // Walks "[ v, v, ... ]", calling element(index) with the cursor at each value.
  template <typename F>
  bool Sequence(ErrorTrail& trail, F element) {
    // The caller has already seen the '['. The empty array must be settled before the loop,
    // because from there on a value is required: in ["a",] the ']' after the comma goes to
    // element(), which refuses it.
    ++p_;  // '['
    SkipWhitespace();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (size_t i = 0;; ++i) {
      if (!element(i)) return false;
      SkipWhitespace();
      if (p_ == end_) return Truncated(trail);
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      return Fail(trail, "expected ',' or ']' in JSON array");
    }
  }

  // Walks "{ "k": v, ... }", calling member(key) with the cursor at each value.
  template <typename F>
  bool Members(ErrorTrail& trail, F member) {
    ++p_;  // '{'
    SkipWhitespace();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    // One buffer serves all members and is overwritten for the next key, so a callback must copy a
    // key it wants to keep.
    std::string key;
    while (true) {
      SkipWhitespace();
      if (p_ == end_) return Truncated(trail);
      if (*p_ != '"') return Fail(trail, "expected a string key in JSON object");
      if (!ReadString(trail, &key)) return false;
      SkipWhitespace();
      if (p_ == end_) return Truncated(trail);
      if (*p_ != ':') return Fail(trail, "expected ':' in JSON object");
      ++p_;
      if (!member(key)) return false;
      SkipWhitespace();
      if (p_ == end_) return Truncated(trail);
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      return Fail(trail, "expected ',' or '}' in JSON object");
    }
  }

  bool DecodeDynamic(int depth, Value* out, ErrorTrail& trail);

  // Judges by the first character alone. The default covers more than digits, so a stray ']' is
  // called a number as well.
  static const char* TokenName(char c) {
    switch (c) {
      case 'n':
        return "null";
      case 't':
      case 'f':
        return "bool";
      case '"':
        return "string";
      case '[':
        return "array";
      case '{':
        return "object";
      default:
        return "number";
    }
  }

  // Reads *p_, so call it only with the cursor on the first byte of the token and not at end_.
  bool Expected(ErrorTrail& trail, const char* what) {
    return Fail(trail, std::string("expected ") + what + ", found JSON " + TokenName(*p_));
  }

  // begin_ stays fixed so that offset() can measure from it, and p_ moves between begin_ and end_.
  // The text is not owned and must outlive the decoder.
  const char* begin_;
  const char* p_;
  const char* end_;
  size_t base_;
};

bool JsonDecoder::DecodeDynamic(int depth, Value* out, ErrorTrail& trail) {
  // {"value": V, "type": T} in either order: find T first, then read V.
  const char* value_begin = nullptr;
  const char* value_end = nullptr;
  std::optional<Type> type;
  bool ok = Members(trail, [&](const std::string& key) {
    // Members calls back right after the colon. Without this step the recorded slice would begin
    // with the blanks before the value.
    SkipWhitespace();
    const char* start = p_;
    // Runs for every member, not just the two that matter: it finds the end of the slice, and
    // other members are checked for syntax and then ignored.
    if (!Skip(depth + 1, trail)) return false;
    if (key == "value") {
      value_begin = start;
      value_end = p_;
    } else if (key == "type") {
      StatusOr<Type> t = Type::FromJson(std::string_view(start, static_cast<size_t>(p_ - start)));
      // Goes straight to the trail, so this message carries no offset, unlike those made by Fail.
      if (!t.ok()) return trail.Fail(t.status().message());
      type = std::move(t).value();
    }
    return true;
  });
  if (!ok) return false;
  // Checked after the walk because order is free: an empty `type` or a null value_begin means the
  // member never came.
  if (!type || value_begin == nullptr) {
    return Fail(trail, "a dynamic value needs the members \"value\" and \"type\"");
  }
  // The slice's position goes in as the new base, so inner errors still count from the start of
  // the document. In {"value":3,"type":"number"} the 3 sits at offset 9, which becomes the inner
  // base. Skip measured exactly one value, so no check for trailing text is needed.
  JsonDecoder inner(std::string_view(value_begin, static_cast<size_t>(value_end - value_begin)),
                    base_ + static_cast<size_t>(value_begin - begin_));
  return inner.Decode(*type, depth + 1, out, trail);
}

bool JsonDecoder::Decode(const Type& type, int depth, Value* out, ErrorTrail& trail) {
  SkipWhitespace();
  if (p_ == end_) return Truncated(trail);
  if (depth > kMaxDepth) return Fail(trail, "JSON value is nested too deeply");
  const char c = *p_;
  // Tested before the kind, so null is accepted for every type, including a dynamic one without
  // its wrapper.
  if (c == 'n') {
    if (!Literal("null", trail)) return false;
    *out = Value::Null();
    return true;
  }
  switch (type.kind()) {
    case Type::Kind::kString: {
      std::string s;
      std::string_view number;
      if (c == '"') {
        if (!ReadString(trail, &s)) return false;
      } else if (c == 't' || c == 'f') {
        s = c == 't' ? "true" : "false";
        if (!Literal(s, trail)) return false;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        if (!ReadNumberText(trail, &number)) return false;
        // The number is kept as it was written and not parsed, so -1.50 stays "-1.50" with its
        // last zero.
        s.assign(number);
      } else {
        return Expected(trail, "string");
      }
      *out = Value::String(std::move(s));
      return true;
    }
    case Type::Kind::kNumber: {
      // Declared out here because `text` may point into it until Number::Parse has run.
      std::string quoted;
      std::string_view text;
      if (c == '"') {
        if (!ReadString(trail, &quoted)) return false;
        text = quoted;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        if (!ReadNumberText(trail, &text)) return false;
      } else {
        return Expected(trail, "number");
      }
      // Strings and bare numbers meet here, so a quoted number also goes through Number::Parse,
      // which is what refuses "ten". The cursor is already past the token, and so is the offset in
      // the message.
      StatusOr<Number> n = Number::Parse(text);
      if (!n.ok()) return Fail(trail, n.status().message());
      *out = Value::Num(std::move(n).value());
      return true;
    }
    case Type::Kind::kBool: {
      if (c == 't' || c == 'f') {
        if (!Literal(c == 't' ? "true" : "false", trail)) return false;
        *out = Value::Bool(c == 't');
        return true;
      }
      if (c == '"') {
        std::string s;
        if (!ReadString(trail, &s)) return false;
        // Just these two lower-case spellings count; "yes" or "True" is an error that quotes the
        // string.
        if (s == "true" || s == "false") {
          *out = Value::Bool(s == "true");
          return true;
        }
        return Fail(trail, "expected bool, found the string \"" + s + "\"");
      }
      return Expected(trail, "bool");
    }
    case Type::Kind::kList:
    case Type::Kind::kSet:
    case Type::Kind::kTuple: {
      const bool is_tuple = type.kind() == Type::Kind::kTuple;
      if (c != '[') {
        return Expected(trail,
                        is_tuple ? "tuple" : (type.kind() == Type::Kind::kList ? "list" : "set"));
      }
      const std::vector<Type>& tuple_types = type.tuple_elements();
      Value::Elements elements;
      bool ok = Sequence(trail, [&](size_t i) {
        // Must come before the decoding below, which indexes tuple_types[i]. It also stops at the
        // first surplus element instead of reading the rest.
        if (is_tuple && i >= tuple_types.size()) {
          return Fail(trail, "tuple needs " + std::to_string(tuple_types.size()) + " elements");
        }
        // The element is decoded in place. Nested calls fill vectors of their own, so the
        // reference from back() stays valid throughout.
        elements.emplace_back();
        if (!Decode(is_tuple ? tuple_types[i] : type.element(), depth + 1, &elements.back(),
                    trail)) {
          // Added while the error unwinds, innermost first; Describe walks the path backwards, so
          // index 0 inside attribute a prints as "a.0".
          trail.path.push_back(std::to_string(i));
          return false;
        }
        return true;
      });
      if (!ok) return false;
      // Catches tuples that are too short. For [] Sequence never calls the callback, so the check
      // inside it cannot notice.
      if (is_tuple && elements.size() != tuple_types.size()) {
        return Fail(trail, "tuple needs " + std::to_string(tuple_types.size()) +
                               " elements, found " + std::to_string(elements.size()));
      }
      if (type.kind() == Type::Kind::kList) {
        *out = Value::List(std::move(elements));
      } else if (type.kind() == Type::Kind::kSet) {
        *out = Value::Set(std::move(elements));
      } else {
        *out = Value::Tuple(std::move(elements));
      }
      return true;
    }
    case Type::Kind::kMap:
    case Type::Kind::kObject: {
      const bool is_object = type.kind() == Type::Kind::kObject;
      if (c != '{') return Expected(trail, is_object ? "object" : "map");
      Value::Attributes attributes;
      bool ok = Members(trail, [&](const std::string& key) {
        const Type* value_type = &type.element();
        if (is_object) {
          auto it = type.attributes().find(key);
          if (it == type.attributes().end()) return Skip(depth + 1, trail);  // older schema
          value_type = &it->second;
        }
        // try_emplace leaves an existing entry alone and reports it, which is how a repeated key
        // is found before its second value is read. Otherwise the new slot is decoded in place.
        auto [slot, inserted] = attributes.try_emplace(key);
        if (!inserted) return Fail(trail, "duplicate key \"" + key + "\"");
        if (!Decode(*value_type, depth + 1, &slot->second, trail)) {
          trail.path.push_back(key);
          return false;
        }
        return true;
      });
      if (!ok) return false;
      if (is_object) {
        // Gives every attribute of the type an entry. Those already decoded are untouched, and
        // absent ones get a default Value, which is null.
        for (const auto& [name, attribute_type] : type.attributes()) attributes.try_emplace(name);
        *out = Value::Object(std::move(attributes));
      } else {
        *out = Value::Map(std::move(attributes));
      }
      return true;
    }
    case Type::Kind::kDynamic:
      if (c != '{') return Expected(trail, "dynamic value {\"value\": ..., \"type\": ...}");
      return DecodeDynamic(depth, out, trail);
  }
  return Fail(trail, "unsupported type");
}

// ---------------------------------------------------------------- encoding

bool Mismatch(const Value& value, const char* expected, ErrorTrail& trail) {
  // The path is not included here; the containers add it as the false result travels up.
  return trail.Fail(std::string("expected ") + expected + ", got " + Value::KindName(value.kind()));
}

bool EncodeValue(const Value& value, const Type& type, int depth, std::string* out,
                 ErrorTrail& trail) {
  // Comes before the look at the type, so a dynamic null is written as a bare null without a
  // wrapper, the form Decode reads back.
  if (value.is_null()) {
    out->append("null");
    return true;
  }
  if (value.is_unknown()) return trail.Fail("unknown values have no JSON form");
  if (depth > kMaxDepth) return trail.Fail("value is nested too deeply");
  switch (type.kind()) {
    case Type::Kind::kString:
      if (value.kind() != Value::Kind::kString) return Mismatch(value, "string", trail);
      AppendJsonQuoted(value.string_value(), out);
      return true;
    case Type::Kind::kNumber: {
      if (value.kind() != Value::Kind::kNumber) return Mismatch(value, "number", trail);
      const Number& n = value.number_value();
      // JSON has no notation for infinities or NaN.
      if (!n.IsFinite()) return trail.Fail("number is not finite");
      if (n.IsInt64()) {
        // The longest int64, -9223372036854775808, takes 20 characters, so to_chars cannot run out
        // of room and its error code needs no check.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, n.ToInt64());
        out->append(buf, r.ptr);
      } else {
        out->append(n.ToPlainString());
      }
      return true;
    }
    case Type::Kind::kBool:
      if (value.kind() != Value::Kind::kBool) return Mismatch(value, "bool", trail);
      out->append(value.bool_value() ? "true" : "false");
      return true;
    case Type::Kind::kList:
    case Type::Kind::kSet:
    case Type::Kind::kTuple: {
      const bool is_tuple = type.kind() == Type::Kind::kTuple;
      if (!value.is_sequence()) {
        return Mismatch(
            value, is_tuple ? "tuple" : (type.kind() == Type::Kind::kList ? "list" : "set"), trail);
      }
      const Value::Elements& elements = value.elements();
      // Has to precede the loop, which uses the index of each element to pick its type from
      // tuple_elements().
      if (is_tuple && elements.size() != type.tuple_elements().size()) {
        return trail.Fail("tuple needs " + std::to_string(type.tuple_elements().size()) +
                          " elements, got " + std::to_string(elements.size()));
      }
      out->push_back('[');
      for (size_t i = 0; i < elements.size(); ++i) {
        if (i != 0) out->push_back(',');
        const Type& element_type = is_tuple ? type.tuple_elements()[i] : type.element();
        if (!EncodeValue(elements[i], element_type, depth + 1, out, trail)) {
          trail.path.push_back(std::to_string(i));
          return false;
        }
      }
      out->push_back(']');
      return true;
    }
    case Type::Kind::kMap: {
      if (!value.is_mapping()) return Mismatch(value, "map", trail);
      out->push_back('{');
      bool first = true;
      for (const auto& [key, element] : value.attributes()) {
        if (!first) out->push_back(',');
        first = false;
        AppendJsonQuoted(key, out);
        out->push_back(':');
        if (!EncodeValue(element, type.element(), depth + 1, out, trail)) {
          trail.path.push_back(key);
          return false;
        }
      }
      out->push_back('}');
      return true;
    }
    case Type::Kind::kObject: {
      if (!value.is_mapping()) return Mismatch(value, "object", trail);
      const Value::Attributes& attributes = value.attributes();
      // Both maps are sorted the same way: walk them side by side.
      auto present = attributes.begin();
      out->push_back('{');
      bool first = true;
      for (const auto& [name, attribute_type] : type.attributes()) {
        // Says where the value's next attribute sorts against the schema's name. With schema {a,
        // c} and value {c}, "c" against "a" is positive, so a is written as null and `present`
        // waits; the next round compares equal and writes c. Once the value runs out, the
        // remaining names are treated as missing.
        const int order = present == attributes.end() ? 1 : present->first.compare(name);
        // A negative order means the attribute sorts before this name and matched no earlier one,
        // so the schema lacks it.
        if (order < 0) return trail.Fail("unexpected attribute \"" + present->first + "\"");
        if (!first) out->push_back(',');
        first = false;
        AppendJsonQuoted(name, out);
        out->push_back(':');
        if (order > 0) {
          out->append("null");
          continue;
        }
        if (!EncodeValue(present->second, attribute_type, depth + 1, out, trail)) {
          trail.path.push_back(name);
          return false;
        }
        ++present;
      }
      // Attributes that sort after the last schema name are never compared in the loop and show up
      // here.
      if (present != attributes.end()) {
        return trail.Fail("unexpected attribute \"" + present->first + "\"");
      }
      out->push_back('}');
      return true;
    }
    case Type::Kind::kDynamic: {
      // The schema gives no type to encode by, so it is derived from the value and written beside
      // it; decoding needs that member to read the value back.
      StatusOr<Type> actual = TypeOfValue(value);
      if (!actual.ok()) return trail.Fail(actual.status().message());
      out->append("{\"value\":");
      if (!EncodeValue(value, *actual, depth + 1, out, trail)) return false;
      out->append(",\"type\":");
      out->append(actual->ToJson());
      out->push_back('}');
      return true;
    }
  }
  return trail.Fail("unsupported type");
}

}  // namespace

StatusOr<Value> DecodeJson(std::string_view text, const Type& type) {
  JsonDecoder decoder(text, 0);
  ErrorTrail trail;
  Value value;
  if (!decoder.Decode(type, 0, &value, trail)) {
    return Status::Error(trail.Describe("invalid JSON value: "));
  }
  // Decode stops after one value, so without this check "01" would pass as 0.
  if (!decoder.AtEndAfterWhitespace()) {
    return Status::Error("invalid JSON value: unexpected text after the value at offset " +
                         std::to_string(decoder.offset()));
  }
  return value;
}

// Text is appended as the walk goes on. After a failure *out keeps its earlier content plus the
// part written so far, so a caller must discard or truncate it.
Status EncodeJson(const Value& value, const Type& type, std::string* out) {
  ErrorTrail trail;
  if (!EncodeValue(value, type, 0, out, trail)) {
    return Status::Error(trail.Describe("cannot encode value as JSON: "));
  }
  return Status::Ok();
}

}  // namespace framework
