// Value: a Terraform value tree. Any value, at any depth, may be null or
// unknown (not yet known during planning). Values carry no type of their
// own: the schema's Type drives encoding, decoding and conformance checks.
//
// Lists, sets and tuples hold elements in order; maps and objects hold
// attributes sorted by key. A set's elements are unique; their order is
// not significant for equality.
//
// Thread-safety: value type; const access from many threads is safe.
#ifndef FRAMEWORK_VALUES_VALUE_H_
#define FRAMEWORK_VALUES_VALUE_H_

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/values/number.h"

namespace framework {

class Value {
 public:
  enum class Kind : uint8_t {
    kNull,
    kUnknown,
    kBool,
    kNumber,
    kString,
    kList,
    kSet,
    kTuple,
    kMap,
    kObject
  };
  using Elements = std::vector<Value>;
  using Attributes = std::map<std::string, Value, std::less<>>;

  Value() = default;  // null
  // Destroying, or assigning over, a value takes stack space independent of
  // its depth: whatever an input nests, freeing it cannot overflow.
  ~Value();
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  static Value Null() { return Value(); }
  static Value Unknown();
  static Value Bool(bool value);
  static Value Num(Number value);
  static Value Int(int64_t value) { return Num(Number::FromInt(value)); }
  static Value Double(double value) { return Num(Number::FromDouble(value)); }
  static Value String(std::string value);
  static Value List(Elements elements);
  static Value Set(Elements elements);
  static Value Tuple(Elements elements);
  static Value Map(Attributes entries);
  static Value Object(Attributes attributes);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_unknown() const { return kind_ == Kind::kUnknown; }
  // Neither null nor unknown (its contents may still hold unknowns).
  bool is_known() const { return !is_null() && !is_unknown(); }
  bool is_sequence() const;  // list, set or tuple
  bool is_mapping() const;   // map or object

  // Accessors; each requires the matching kind (another kind reads as
  // false, zero or empty).
  bool bool_value() const;
  const Number& number_value() const;
  const std::string& string_value() const;
  const Elements& elements() const;  // list, set, tuple
  Elements& mutable_elements();
  const Attributes& attributes() const;  // map, object
  Attributes& mutable_attributes();

  // The attribute or map entry named `key`, or nullptr when absent or when
  // this value is not a map or object.
  const Value* Find(std::string_view key) const;

  // True when neither this value nor anything inside it is unknown.
  bool IsWhollyKnown() const;

  // Structural equality; sets compare as unordered collections.
  friend bool operator==(const Value& a, const Value& b);

  // Compact human-readable form for tests and logs, e.g.
  // {"a": "x", "n": 1, "l": ["b"], "u": <unknown>, "z": null}.
  std::string DebugString() const;

  // "null", "unknown", "bool", "number", "string", "list", ... for messages.
  static const char* KindName(Kind kind);

 private:
  // Shared empties returned when an accessor does not match the kind.
  static const Number& ZeroNumber();
  static const std::string& EmptyString();
  static const Elements& EmptyElements();
  static const Attributes& EmptyAttributes();

  // Whether some element or attribute is itself a non-empty collection.
  bool HoldsNestedCollections() const;
  // Moves the elements or attributes into `out`, leaving this value empty.
  void MoveChildrenTo(std::vector<Value>* out);

  Kind kind_ = Kind::kNull;
  std::variant<std::monostate, bool, Number, std::string, Elements, Attributes> data_;
};

// Lets test frameworks print values in failure messages.
void PrintTo(const Value& value, std::ostream* os);

// The accessors are inline: codecs call them once per value.
inline bool Value::bool_value() const {
  const bool* b = std::get_if<bool>(&data_);
  return b != nullptr && *b;
}

inline const Number& Value::number_value() const {
  const Number* n = std::get_if<Number>(&data_);
  return n != nullptr ? *n : ZeroNumber();
}

inline const std::string& Value::string_value() const {
  const std::string* s = std::get_if<std::string>(&data_);
  return s != nullptr ? *s : EmptyString();
}

inline const Value::Elements& Value::elements() const {
  const Elements* e = std::get_if<Elements>(&data_);
  return e != nullptr ? *e : EmptyElements();
}

inline const Value::Attributes& Value::attributes() const {
  const Attributes* a = std::get_if<Attributes>(&data_);
  return a != nullptr ? *a : EmptyAttributes();
}

}  // namespace framework

#endif  // FRAMEWORK_VALUES_VALUE_H_
