// Type: a Terraform type (string, number, bool, list, set, map, object,
// tuple and the dynamic pseudo-type), as written in a schema attribute's
// JSON type constraint.
//
// Thread-safety: immutable value type; copies share their structure.
#ifndef FRAMEWORK_VALUES_TYPE_H_
#define FRAMEWORK_VALUES_TYPE_H_

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/status.h"

namespace framework {

class Value;

class Type {
 public:
  enum class Kind : uint8_t {
    kString,
    kNumber,
    kBool,
    kList,
    kSet,
    kMap,
    kObject,
    kTuple,
    kDynamic
  };
  using AttributeTypes = std::map<std::string, Type, std::less<>>;

  Type();  // dynamic
  static Type String();
  static Type Number();
  static Type Bool();
  static Type Dynamic();
  static Type List(Type element);
  static Type Set(Type element);
  static Type Map(Type element);
  static Type Object(AttributeTypes attributes);
  static Type Tuple(std::vector<Type> elements);

  Kind kind() const;
  bool IsPrimitive() const;   // string, number or bool
  bool IsCollection() const;  // list, set or map
  // Element type of a list, set or map.
  const Type& element() const;
  // Attribute types of an object.
  const AttributeTypes& attributes() const;
  // Element types of a tuple.
  const std::vector<Type>& tuple_elements() const;

  // The JSON type constraint: "string", ["list","string"],
  // ["object",{"a":"number"}], "dynamic".
  std::string ToJson() const;
  static StatusOr<Type> FromJson(std::string_view json);

  friend bool operator==(const Type& a, const Type& b);

 private:
  struct Rep;
  explicit Type(std::shared_ptr<const Rep> rep);
  static std::shared_ptr<const Rep> MakeRep(Kind kind, Type element);
  std::shared_ptr<const Rep> rep_;
  Kind kind_ = Kind::kDynamic;  // copy of rep_->kind: codecs ask once per value
};

// Lets test frameworks print types in failure messages.
void PrintTo(const Type& type, std::ostream* os);

inline Type::Kind Type::kind() const { return kind_; }

// The type that a value of the dynamic pseudo-type travels with: "string",
// "number" and "bool" for primitives, objects and tuples attribute by
// attribute, and lists, sets and maps with the common type of their known
// elements ("dynamic" when none is known). Fails when the elements of a
// collection disagree, or for a null or unknown value (which travel without
// a type).
StatusOr<Type> TypeOfValue(const Value& value);

}  // namespace framework

#endif  // FRAMEWORK_VALUES_TYPE_H_
