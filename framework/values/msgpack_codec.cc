/*
 * Turns typed values into MessagePack bytes and back, walking the Type in step with the value in
 * both directions. Encode recurses over value and type and appends through a Writer, while Decoder
 * recurses over the type and moves one cursor through the input. Nil and unknown are settled
 * before the type is looked at, so they fit at a dynamic position too. A failure is recorded in an
 * ErrorTrail, and the enclosing containers add their index or key as the calls unwind, so the path
 * fills from the innermost step outwards.
 */
#include "framework/values/msgpack_codec.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "framework/values/codec_error_trail.h"

namespace framework {
namespace {

// Bounds recursion for hostile input and for programmatically built types.
constexpr int kMaxDepth = 128;

// ---------------------------------------------------------------- encoding

class Writer {
 public:
  // Keeps the pointer and appends to what the string already holds; nothing here clears it, so the
  // string must outlive the Writer.
  explicit Writer(std::string* out) : out_(out) {}

  void Byte(uint8_t b) { out_->push_back(static_cast<char>(b)); }
  // The Tagged helpers write a tag and a big-endian payload in a single append. Each cast to char
  // keeps the low eight bits, so 300 (0x012c) goes out as 01 2c.
  void Tagged16(uint8_t tag, uint16_t v) {
    const char buf[3] = {static_cast<char>(tag), static_cast<char>(v >> 8), static_cast<char>(v)};
    out_->append(buf, 3);
  }
  void Tagged32(uint8_t tag, uint32_t v) {
    const char buf[5] = {static_cast<char>(tag), static_cast<char>(v >> 24),
                         static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
    out_->append(buf, 5);
  }
  void Tagged64(uint8_t tag, uint64_t v) {
    char buf[9];
    buf[0] = static_cast<char>(tag);
    // The shift runs from 56 down to 0, which puts the most significant byte first whatever the
    // byte order of the host.
    for (int i = 0; i < 8; ++i) buf[1 + i] = static_cast<char>(v >> (56 - 8 * i));
    out_->append(buf, 9);
  }

  void Nil() { Byte(0xc0); }
  // The explicit length of 3 matters: the literal contains zero bytes, and an append without a
  // length would stop after d4.
  void Unknown() { out_->append("\xd4\x00\x00", 3); }
  void Bool(bool b) { Byte(b ? 0xc3 : 0xc2); }

  // Picks the shortest form by testing ranges from narrow to wide, so the order of the tests must
  // stay. Non-negative numbers use the unsigned tags: 127 is the single byte 7f, 128 becomes cc 80
  // and 256 becomes cd 01 00.
  void Int(int64_t n) {
    if (n >= 0) {
      const uint64_t u = static_cast<uint64_t>(n);
      if (u <= 0x7f) {
        Byte(static_cast<uint8_t>(u));
      } else if (u <= 0xff) {
        const char buf[2] = {static_cast<char>(0xcc), static_cast<char>(u)};
        out_->append(buf, 2);
      } else if (u <= 0xffff) {
        Tagged16(0xcd, static_cast<uint16_t>(u));
      } else if (u <= 0xffffffff) {
        Tagged32(0xce, static_cast<uint32_t>(u));
      } else {
        Tagged64(0xcf, u);
      }
    } else if (n >= -32) {
      // The low byte of -32 to -1 in two's complement is e0 to ff, which is already the one-byte
      // negative form, so no tag is added.
      Byte(static_cast<uint8_t>(n));
    } else if (n >= INT8_MIN) {
      // The cast keeps the two's complement low byte: -33 is written as d0 df.
      const char buf[2] = {static_cast<char>(0xd0), static_cast<char>(n)};
      out_->append(buf, 2);
    } else if (n >= INT16_MIN) {
      Tagged16(0xd1, static_cast<uint16_t>(n));
    } else if (n >= INT32_MIN) {
      Tagged32(0xd2, static_cast<uint32_t>(n));
    } else {
      Tagged64(0xd3, static_cast<uint64_t>(n));
    }
  }

  void Double(double d) {
    uint64_t bits;
    // Copies the bit pattern; a numeric cast would convert the value to an integer and lose the
    // fraction.
    std::memcpy(&bits, &d, sizeof bits);
    Tagged64(0xcb, bits);
  }

  // The length counts bytes, not characters. Up to 31 it is packed into the tag itself, so a
  // 4-byte string starts with a4; a 40-byte one needs the tag d9 and a length byte, d9 28.
  void Str(std::string_view s) {
    const size_t n = s.size();
    if (n <= 31) {
      Byte(static_cast<uint8_t>(0xa0 | n));
    } else if (n <= 0xff) {
      const char buf[2] = {static_cast<char>(0xd9), static_cast<char>(n)};
      out_->append(buf, 2);
    } else if (n <= 0xffff) {
      Tagged16(0xda, static_cast<uint16_t>(n));
    } else {
      Tagged32(0xdb, static_cast<uint32_t>(n));
    }
    out_->append(s.data(), n);
  }

  // Binary has no form with the length inside the tag, so even an empty one takes two bytes of
  // header. Encode uses it for the type constraint of a dynamic value.
  void Bin(std::string_view s) {
    const size_t n = s.size();
    if (n <= 0xff) {
      const char buf[2] = {static_cast<char>(0xc4), static_cast<char>(n)};
      out_->append(buf, 2);
    } else if (n <= 0xffff) {
      Tagged16(0xc5, static_cast<uint16_t>(n));
    } else {
      Tagged32(0xc6, static_cast<uint32_t>(n));
    }
    out_->append(s.data(), n);
  }

  // Writes just the count. The caller must follow it with exactly n encoded values, or readers
  // will take later bytes for elements.
  void ArrayHeader(size_t n) {
    if (n <= 15) {
      Byte(static_cast<uint8_t>(0x90 | n));
    } else if (n <= 0xffff) {
      Tagged16(0xdc, static_cast<uint16_t>(n));
    } else {
      Tagged32(0xdd, static_cast<uint32_t>(n));
    }
  }

  // Counts entries, not items: n entries mean n keys and n values after the header, each key
  // directly before its value.
  void MapHeader(size_t n) {
    if (n <= 15) {
      Byte(static_cast<uint8_t>(0x80 | n));
    } else if (n <= 0xffff) {
      Tagged16(0xde, static_cast<uint16_t>(n));
    } else {
      Tagged32(0xdf, static_cast<uint32_t>(n));
    }
  }

 private:
  // Not owned; it is the caller's output string.
  std::string* out_;
};

bool Encode(const Value& value, const Type& type, int depth, Writer& w, ErrorTrail& trail);

bool Mismatch(const Value& value, const char* expected, ErrorTrail& trail) {
  return trail.Fail(std::string("expected ") + expected + ", got " + Value::KindName(value.kind()));
}

// The order of the tests decides the form. A whole number in the int64 range goes out as an
// integer even if a double could hold it. 12.9 is neither an int64 nor an exact double, so its
// digits travel as text and nothing is rounded.
bool EncodeNumber(const Number& n, Writer& w) {
  if (n.IsInt64()) {
    w.Int(n.ToInt64());
  } else if (n.IsExactDouble()) {
    w.Double(n.ToDouble());
  } else {
    w.Str(n.ToPlainString());
  }
  return true;
}

bool Encode(const Value& value, const Type& type, int depth, Writer& w, ErrorTrail& trail) {
  // Null and unknown are written before the type is consulted. For a dynamic type this means a
  // bare nil or extension, with no [type, value] pair around it, and Decode reads them in the same
  // early place.
  if (value.is_null()) {
    w.Nil();
    return true;
  }
  if (value.is_unknown()) {
    w.Unknown();
    return true;
  }
  // Depth 128 is still accepted and 129 is refused. Containers pass depth + 1 to their elements,
  // and the dynamic case does so for the value it wraps.
  if (depth > kMaxDepth) return trail.Fail("value is nested too deeply");
  switch (type.kind()) {
    case Type::Kind::kString:
      if (value.kind() != Value::Kind::kString) return Mismatch(value, "string", trail);
      w.Str(value.string_value());
      return true;
    case Type::Kind::kNumber:
      if (value.kind() != Value::Kind::kNumber) return Mismatch(value, "number", trail);
      // Decoding refuses NaN and infinity as well, so the check keeps both directions in
      // agreement.
      if (!value.number_value().IsFinite()) {
        return trail.Fail("number is not finite");
      }
      return EncodeNumber(value.number_value(), w);
    case Type::Kind::kBool:
      if (value.kind() != Value::Kind::kBool) return Mismatch(value, "bool", trail);
      w.Bool(value.bool_value());
      return true;
    case Type::Kind::kList:
    case Type::Kind::kSet: {
      if (!value.is_sequence()) {
        return Mismatch(value, type.kind() == Type::Kind::kList ? "list" : "set", trail);
      }
      const Value::Elements& elements = value.elements();
      const Type& element_type = type.element();
      w.ArrayHeader(elements.size());
      for (size_t i = 0; i < elements.size(); ++i) {
        if (!Encode(elements[i], element_type, depth + 1, w, trail)) {
          // Added after the inner call has failed, so deeper steps are already in the path. For a
          // bad port in the second rule the order is port, 1, rules.
          trail.path.push_back(std::to_string(i));
          return false;
        }
      }
      return true;
    }
    case Type::Kind::kTuple: {
      if (!value.is_sequence()) return Mismatch(value, "tuple", trail);
      const Value::Elements& elements = value.elements();
      const std::vector<Type>& types = type.tuple_elements();
      // Compared before the header is written, and it also keeps types[i] in range in the loop
      // below.
      if (elements.size() != types.size()) {
        return trail.Fail("tuple needs " + std::to_string(types.size()) + " elements, got " +
                          std::to_string(elements.size()));
      }
      w.ArrayHeader(elements.size());
      for (size_t i = 0; i < elements.size(); ++i) {
        if (!Encode(elements[i], types[i], depth + 1, w, trail)) {
          trail.path.push_back(std::to_string(i));
          return false;
        }
      }
      return true;
    }
    case Type::Kind::kMap: {
      if (!value.is_mapping()) return Mismatch(value, "map", trail);
      const Type& element_type = type.element();
      w.MapHeader(value.attributes().size());
      for (const auto& [key, element] : value.attributes()) {
        // The key goes out before its value is checked, so a failing element leaves its header and
        // key in the output.
        w.Str(key);
        if (!Encode(element, element_type, depth + 1, w, trail)) {
          trail.path.push_back(key);
          return false;
        }
      }
      return true;
    }
    case Type::Kind::kObject: {
      if (!value.is_mapping()) return Mismatch(value, "object", trail);
      const Type::AttributeTypes& types = type.attributes();
      const Value::Attributes& attributes = value.attributes();
      // The count comes from the type, not the value, because the loop writes one entry per
      // attribute of the type, with nil standing in for an absent one.
      w.MapHeader(types.size());
      // Both maps are sorted the same way: walk them side by side.
      auto present = attributes.begin();
      for (const auto& [name, attribute_type] : types) {
        // Zero means the value has this attribute, above zero that it lacks it, below zero that it
        // has one the type does not know. With the type {a, b} and the value {b}, comparing b with
        // a gives a positive result, so a gets nil and the iterator waits; the next round matches
        // b. An exhausted value counts as 1, which gives nil to the remaining names.
        const int order = present == attributes.end() ? 1 : present->first.compare(name);
        // Names of the type come in ascending order, so a key that sorts before the current one
        // can't match a later one either.
        if (order < 0) return trail.Fail("unexpected attribute \"" + present->first + "\"");
        w.Str(name);
        if (order == 0) {
          if (!Encode(present->second, attribute_type, depth + 1, w, trail)) {
            trail.path.push_back(name);
            return false;
          }
          ++present;
        } else {
          w.Nil();
        }
      }
      // Catches keys that sort after the last name of the type, which the comparison in the loop
      // never reaches as smaller.
      if (present != attributes.end()) {
        return trail.Fail("unexpected attribute \"" + present->first + "\"");
      }
      return true;
    }
    case Type::Kind::kDynamic: {
      // The concrete type is derived from the value and written ahead of it, so that the reader
      // knows how to decode what follows. A value for which no type can be found fails here,
      // before the pair is started.
      StatusOr<Type> actual = TypeOfValue(value);
      if (!actual.ok()) return trail.Fail(actual.status().message());
      w.ArrayHeader(2);
      w.Bin(actual->ToJson());
      return Encode(value, *actual, depth + 1, w, trail);
    }
  }
  // The switch has no default, so control arrives here just for a kind that none of the cases
  // names.
  return trail.Fail("unsupported type");
}

// ---------------------------------------------------------------- decoding

class Decoder {
 public:
  // Borrows the bytes without copying them, so the buffer must stay alive and unchanged while the
  // decoder is in use.
  explicit Decoder(std::string_view bytes)
      : begin_(reinterpret_cast<const uint8_t*>(bytes.data())),
        p_(begin_),
        end_(begin_ + bytes.size()) {}

  bool AtEnd() const { return p_ == end_; }
  size_t offset() const { return static_cast<size_t>(p_ - begin_); }
  size_t remaining() const { return static_cast<size_t>(end_ - p_); }

  bool Decode(const Type& type, int depth, Value* out, ErrorTrail& trail);

 private:
  // The offset is taken from the cursor at the time of the call. Moving the cursor before or after
  // a check therefore changes the position users see in the message.
  bool Fail(ErrorTrail& trail, const std::string& what) {
    return trail.Fail(what + " at offset " + std::to_string(offset()));
  }
  bool Truncated(ErrorTrail& trail) { return Fail(trail, "unexpected end of input"); }

  // Reads a big-endian integer of 1, 2, 4 or 8 bytes. On short input it returns false and leaves
  // both the cursor and *v as they were; the caller reports the error.
  bool ReadUint(size_t width, uint64_t* v) {
    if (remaining() < width) return false;
    uint64_t x = 0;
    for (size_t i = 0; i < width; ++i) x = (x << 8) | p_[i];
    p_ += width;
    *v = x;
    return true;
  }

  // Reads the length of a str or bin whose tag was `tag`; false when `tag`
  // is neither.
  bool StringLength(uint8_t tag, ErrorTrail& trail, size_t* length, bool* ok) {
    uint64_t n = 0;
    *ok = true;
    if ((tag & 0xe0) == 0xa0) {
      n = tag & 0x1f;
    } else if (tag == 0xd9 || tag == 0xc4) {
      *ok = ReadUint(1, &n);
    } else if (tag == 0xda || tag == 0xc5) {
      *ok = ReadUint(2, &n);
    } else if (tag == 0xdb || tag == 0xc6) {
      *ok = ReadUint(4, &n);
    } else {
      return false;
    }
    // The length is checked against the remaining input before a caller builds a view from it. For
    // db ff ff ff ff 41 the claimed 4294967295 bytes are compared with the 1 byte left and
    // refused.
    if (!*ok) {
      Truncated(trail);
    } else if (n > remaining()) {
      *ok = false;
      Fail(trail, "string of " + std::to_string(n) + " bytes exceeds the input");
    }
    *length = static_cast<size_t>(n);
    return true;
  }

  // Returns a view into the input, not a copy, and moves past the text. The caller chooses whether
  // binary is acceptable: map keys and type constraints allow it, string values and numeric text
  // do not.
  bool ReadString(ErrorTrail& trail, std::string_view* s, bool allow_bin, const char* what) {
    if (AtEnd()) return Truncated(trail);
    const uint8_t tag = *p_;
    const bool is_bin = tag == 0xc4 || tag == 0xc5 || tag == 0xc6;
    if (is_bin && !allow_bin)
      return Fail(trail, std::string("expected ") + what + ", found binary");
    ++p_;
    size_t n = 0;
    bool ok = false;
    if (!StringLength(tag, trail, &n, &ok)) {
      // StringLength consumes nothing when the tag is of another kind, so one step back puts the
      // cursor on the tag again and the error offset points at it.
      --p_;
      return Fail(trail, std::string("expected ") + what + ", found " + Describe(tag));
    }
    if (!ok) return false;
    *s = std::string_view(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return true;
  }

  // Reads an array header; false (with the error set) for anything else.
  bool ArrayHeader(ErrorTrail& trail, const char* what, size_t* count) {
    if (AtEnd()) return Truncated(trail);
    const uint8_t tag = *p_;
    uint64_t n = 0;
    if ((tag & 0xf0) == 0x90) {
      ++p_;
      n = tag & 0x0f;
    } else if (tag == 0xdc || tag == 0xdd) {
      ++p_;
      if (!ReadUint(tag == 0xdc ? 2 : 4, &n)) return Truncated(trail);
    } else {
      return Fail(trail, std::string("expected ") + what + " (array), found " + Describe(tag));
    }
    // Every element takes at least one byte.
    if (n > remaining()) {
      return Fail(trail, "array of " + std::to_string(n) + " elements exceeds the input");
    }
    *count = static_cast<size_t>(n);
    return true;
  }

  bool MapHeader(ErrorTrail& trail, const char* what, size_t* count) {
    if (AtEnd()) return Truncated(trail);
    const uint8_t tag = *p_;
    uint64_t n = 0;
    if ((tag & 0xf0) == 0x80) {
      ++p_;
      n = tag & 0x0f;
    } else if (tag == 0xde || tag == 0xdf) {
      ++p_;
      if (!ReadUint(tag == 0xde ? 2 : 4, &n)) return Truncated(trail);
    } else {
      return Fail(trail, std::string("expected ") + what + " (map), found " + Describe(tag));
    }
    // Every entry takes at least two bytes.
    if (n > remaining() / 2) {
      return Fail(trail, "map of " + std::to_string(n) + " entries exceeds the input");
    }
    *count = static_cast<size_t>(n);
    return true;
  }

  // Consumes an extension if one is next. Sets *is_ext when it was one.
  bool MaybeExtension(ErrorTrail& trail, bool* is_ext) {
    *is_ext = false;
    // Reads a byte without testing for the end, so the caller must have made sure that one is
    // left. A true result with *is_ext false means that something other than an extension comes
    // next and the cursor has not moved.
    const uint8_t tag = *p_;
    uint64_t length = 0;
    // Number of bytes in front of the type byte: the tag alone for the fixed sizes, the tag plus
    // the length field for c7, c8 and c9.
    size_t header = 1;
    switch (tag) {
      case 0xd4:
        length = 1;
        break;
      case 0xd5:
        length = 2;
        break;
      case 0xd6:
        length = 4;
        break;
      case 0xd7:
        length = 8;
        break;
      case 0xd8:
        length = 16;
        break;
      case 0xc7:
      case 0xc8:
      case 0xc9: {
        const size_t width = tag == 0xc7 ? 1 : (tag == 0xc8 ? 2 : 4);
        if (remaining() < 1 + width) return Truncated(trail);
        // Peeks at the length bytes without moving the cursor, so the errors below report the
        // offset of the tag.
        for (size_t i = 0; i < width; ++i) length = (length << 8) | p_[1 + i];
        header = 1 + width;
        break;
      }
      default:
        return true;
    }
    *is_ext = true;
    // Must come before the type byte is read, and before the subtraction below, which is unsigned
    // and would wrap around if fewer bytes were left.
    if (remaining() < header + 1) return Truncated(trail);
    // Type 0 is an unknown value. Newer Terraform releases send unknowns
    // that carry refinements (such as "not null") as type 12; the
    // refinements are hints only, so they read as plain unknowns.
    const int8_t ext_type = static_cast<int8_t>(p_[header]);
    // The type byte is signed, so ff would be reported as -1.
    if (ext_type != 0 && ext_type != 12) {
      return Fail(trail, "unsupported extension type " + std::to_string(ext_type));
    }
    if (length > remaining() - header - 1) return Truncated(trail);
    // Skips header, type byte and payload together. For c7 03 0c 81 01 c3 the header is 2 and the
    // length 3, which gives 2 + 1 + 3 = 6 bytes; the payload itself is not examined.
    p_ += header + 1 + length;
    return true;
  }

  bool DecodeNumber(ErrorTrail& trail, Value* out);

  // Names the kind of a tag for error messages. The range tests go first; of the tags left over,
  // those not listed in the switch are c7 to c9 and d4 to d8, which are all extensions.
  static std::string Describe(uint8_t tag) {
    if (tag <= 0x7f || tag >= 0xe0) return "integer";
    if ((tag & 0xf0) == 0x80 || tag == 0xde || tag == 0xdf) return "map";
    if ((tag & 0xf0) == 0x90 || tag == 0xdc || tag == 0xdd) return "array";
    if ((tag & 0xe0) == 0xa0 || (tag >= 0xd9 && tag <= 0xdb)) return "string";
    switch (tag) {
      case 0xc0:
        return "nil";
      case 0xc2:
      case 0xc3:
        return "bool";
      case 0xc4:
      case 0xc5:
      case 0xc6:
        return "binary";
      case 0xca:
      case 0xcb:
        return "float";
      case 0xcc:
      case 0xcd:
      case 0xce:
      case 0xcf:
      case 0xd0:
      case 0xd1:
      case 0xd2:
      case 0xd3:
        return "integer";
      case 0xc1:
        return "reserved byte 0xc1";
      default:
        return "extension";
    }
  }

  const uint8_t* begin_;
  // The next unread byte; it stays between begin_ and end_, and each read is preceded by a check
  // of what remains.
  const uint8_t* p_;
  const uint8_t* end_;
};

// Accepts wider forms than the encoder would choose, so 5 may arrive as 05, cd 00 05 or the text
// "5". Like MaybeExtension, it needs at least one byte left, which Decode has checked.
bool Decoder::DecodeNumber(ErrorTrail& trail, Value* out) {
  const uint8_t tag = *p_;
  if (tag <= 0x7f) {
    ++p_;
    *out = Value::Int(tag);
    return true;
  }
  if (tag >= 0xe0) {
    ++p_;
    *out = Value::Int(static_cast<int8_t>(tag));
    return true;
  }
  uint64_t raw = 0;
  switch (tag) {
    case 0xcc:
    case 0xcd:
    case 0xce:
    case 0xcf: {
      ++p_;
      // The four tags are consecutive, so their distance from cc gives the width: 1, 2, 4 or 8
      // bytes. The full uint64 range is kept, including values above the int64 maximum.
      if (!ReadUint(size_t{1} << (tag - 0xcc), &raw)) return Truncated(trail);
      *out = Value::Num(Number::FromUint64(raw));
      return true;
    }
    case 0xd0:
    case 0xd1:
    case 0xd2:
    case 0xd3: {
      ++p_;
      const size_t width = size_t{1} << (tag - 0xd0);
      if (!ReadUint(width, &raw)) return Truncated(trail);
      int64_t v = 0;
      // ReadUint fills the upper bits with zeros, so the value must be narrowed to its own width
      // to recover the sign: fb read as one byte is 251 in raw and becomes -5 through int8_t.
      switch (width) {
        case 1:
          v = static_cast<int8_t>(raw);
          break;
        case 2:
          v = static_cast<int16_t>(raw);
          break;
        case 4:
          v = static_cast<int32_t>(raw);
          break;
        default:
          v = static_cast<int64_t>(raw);
          break;
      }
      *out = Value::Int(v);
      return true;
    }
    case 0xca: {
      ++p_;
      if (!ReadUint(4, &raw)) return Truncated(trail);
      const uint32_t bits = static_cast<uint32_t>(raw);
      float f;
      std::memcpy(&f, &bits, sizeof f);
      if (!std::isfinite(f)) return Fail(trail, "number is not finite");
      *out = Value::Double(f);
      return true;
    }
    case 0xcb: {
      ++p_;
      if (!ReadUint(8, &raw)) return Truncated(trail);
      double d;
      std::memcpy(&d, &raw, sizeof d);
      if (!std::isfinite(d)) return Fail(trail, "number is not finite");
      *out = Value::Double(d);
      return true;
    }
    default:
      break;
  }
  std::string_view text;
  if ((tag & 0xe0) == 0xa0 || (tag >= 0xd9 && tag <= 0xdb)) {
    if (!ReadString(trail, &text, false, "number")) return false;
    // Parsing the text directly keeps digits that a double would round away.
    StatusOr<Number> n = Number::Parse(text);
    if (!n.ok()) return Fail(trail, n.status().message());
    *out = Value::Num(std::move(n).value());
    return true;
  }
  return Fail(trail, "expected number, found " + Describe(tag));
}

// Writes *out only on success. The end-of-input test has to come first, because the tag is read
// and MaybeExtension is called without another one.
bool Decoder::Decode(const Type& type, int depth, Value* out, ErrorTrail& trail) {
  if (AtEnd()) return Truncated(trail);
  // Applies to nested types named by the input as well, because a dynamic value passes depth + 1
  // to the type it carries.
  if (depth > kMaxDepth) return Fail(trail, "value is nested too deeply");
  const uint8_t tag = *p_;
  if (tag == 0xc0) {
    ++p_;
    *out = Value::Null();
    return true;
  }
  bool is_ext = false;
  if (!MaybeExtension(trail, &is_ext)) return false;
  if (is_ext) {
    *out = Value::Unknown();
    return true;
  }
  switch (type.kind()) {
    case Type::Kind::kString: {
      std::string_view s;
      if (!ReadString(trail, &s, false, "string")) return false;
      *out = Value::String(std::string(s));
      return true;
    }
    case Type::Kind::kNumber:
      return DecodeNumber(trail, out);
    case Type::Kind::kBool:
      if (tag != 0xc2 && tag != 0xc3) return Fail(trail, "expected bool, found " + Describe(tag));
      ++p_;
      *out = Value::Bool(tag == 0xc3);
      return true;
    case Type::Kind::kList:
    case Type::Kind::kSet:
    case Type::Kind::kTuple: {
      const bool is_tuple = type.kind() == Type::Kind::kTuple;
      size_t count = 0;
      if (!ArrayHeader(trail,
                       is_tuple ? "tuple" : (type.kind() == Type::Kind::kList ? "list" : "set"),
                       &count)) {
        return false;
      }
      if (is_tuple && count != type.tuple_elements().size()) {
        return Fail(trail, "tuple needs " + std::to_string(type.tuple_elements().size()) +
                               " elements, found " + std::to_string(count));
      }
      Value::Elements elements;
      // ArrayHeader has already limited the count to the bytes left, so a small input can't ask
      // for a huge reservation.
      elements.reserve(count);
      for (size_t i = 0; i < count; ++i) {
        elements.emplace_back();
        const Type& element_type = is_tuple ? type.tuple_elements()[i] : type.element();
        if (!Decode(element_type, depth + 1, &elements.back(), trail)) {
          trail.path.push_back(std::to_string(i));
          return false;
        }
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
      size_t count = 0;
      if (!MapHeader(trail, is_object ? "object" : "map", &count)) return false;
      Value::Attributes attributes;
      for (size_t i = 0; i < count; ++i) {
        std::string_view key;
        // Keys may be str or bin. The view points into the input, and the map gets its own copy
        // below.
        if (!ReadString(trail, &key, true, "string key")) return false;
        const Type* value_type = &type.element();
        if (is_object) {
          auto it = type.attributes().find(key);
          if (it == type.attributes().end()) {
            return Fail(trail, "unsupported attribute \"" + std::string(key) + "\"");
          }
          value_type = &it->second;
        }
        // Keys arrive sorted from Terraform, which makes the hint exact.
        auto slot = attributes.emplace_hint(attributes.end(), std::string(key), Value());
        // For a key already there, emplace_hint inserts nothing and returns the existing slot, so
        // the size falls behind: two entries named "a" leave it at 1 when i + 1 is 2. The test
        // must run before the value is decoded, which would otherwise overwrite the first one.
        if (attributes.size() != i + 1) {
          return Fail(trail, "duplicate key \"" + std::string(key) + "\"");
        }
        if (!Decode(*value_type, depth + 1, &slot->second, trail)) {
          trail.path.push_back(std::string(key));
          return false;
        }
      }
      if (is_object) {
        // Adds attributes that did not arrive and leaves the present ones alone. It has to wait
        // until the loop is done, because the duplicate test relies on the size matching the
        // number of entries read.
        for (const auto& [name, attribute_type] : type.attributes()) {
          attributes.try_emplace(name);
        }
        *out = Value::Object(std::move(attributes));
      } else {
        *out = Value::Map(std::move(attributes));
      }
      return true;
    }
    case Type::Kind::kDynamic: {
      size_t count = 0;
      if (!ArrayHeader(trail, "dynamic value", &count)) return false;
      if (count != 2) {
        return Fail(trail, "a dynamic value needs [type, value], found an array of " +
                               std::to_string(count));
      }
      std::string_view type_json;
      if (!ReadString(trail, &type_json, true, "type constraint")) return false;
      // The input itself chooses the type for the rest of the pair. The parsed type lives in this
      // frame until the nested call returns, which matters because types are passed down by
      // reference.
      StatusOr<Type> actual = Type::FromJson(type_json);
      if (!actual.ok()) return Fail(trail, actual.status().message());
      return Decode(*actual, depth + 1, out, trail);
    }
  }
  return Fail(trail, "unsupported type");
}

}  // namespace

StatusOr<Value> DecodeMsgpack(std::string_view bytes, const Type& type) {
  Decoder decoder(bytes);
  ErrorTrail trail;
  Value value;
  if (!decoder.Decode(type, 0, &value, trail)) {
    return Status::Error(trail.Describe("invalid msgpack value: "));
  }
  // A complete value followed by more bytes is an error: a1 61 c0 decodes as "a", then reports 1
  // unexpected byte at offset 2.
  if (!decoder.AtEnd()) {
    return Status::Error("invalid msgpack value: " + std::to_string(decoder.remaining()) +
                         " unexpected bytes after the value at offset " +
                         std::to_string(decoder.offset()));
  }
  return value;
}

Status EncodeMsgpack(const Value& value, const Type& type, std::string* out) {
  Writer writer(out);
  ErrorTrail trail;
  if (!Encode(value, type, 0, writer, trail)) {
    return Status::Error(trail.Describe("cannot encode value: "));
  }
  return Status::Ok();
}

}  // namespace framework
