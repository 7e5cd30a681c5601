/*
 * Builds immutable type descriptions, converts them to and from JSON type constraints, compares
 * them, and infers them from values. Each Type points to a shared const Rep, and a composite Rep
 * holds further Types, so a type is a tree whose copies share nodes. Incoming text passes through
 * a bracket count, the JSON parser and then TypeFromTree, which builds the tree from the leaves
 * up; AppendTypeJson goes the other way. Inference walks a value instead, and merges the types of
 * collection elements with Unify, where dynamic stands for a part that is not known yet.
 */
#include "framework/values/type.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>

#include "framework/values/json_codec.h"
#include "framework/values/value.h"

namespace framework {

// One node of a type tree. Just the field that belongs to `kind` is filled in and the others keep
// their defaults, so attributes() of a list, for example, is simply empty.
struct Type::Rep {
  Kind kind = Kind::kDynamic;
  // The null pointer is deliberate. A default-constructed Type calls Dynamic(), which itself
  // creates a Rep, so using it here would re-enter the initialization of Dynamic()'s static.
  Type element_type{std::shared_ptr<const Rep>()};  // list, set, map
  AttributeTypes attribute_types;                   // object
  std::vector<Type> element_types;                  // tuple
};

namespace {

// Deeper type constraints than this are refused: no schema comes close, and
// it bounds the recursion of parsing and of the value codecs.
constexpr int kMaxTypeDepth = 64;

}  // namespace

// Accepts null, which reads as dynamic; the unused element_type of a primitive, object or tuple is
// such a Type. kind_ is taken from rep_, since `rep` has been moved from by then, and this relies
// on rep_ being declared before kind_ in the class.
Type::Type(std::shared_ptr<const Rep> rep)
    : rep_(std::move(rep)), kind_(rep_ ? rep_->kind : Kind::kDynamic) {}

std::shared_ptr<const Type::Rep> Type::MakeRep(Kind kind, Type element) {
  auto rep = std::make_shared<Rep>();
  rep->kind = kind;
  rep->element_type = std::move(element);
  return rep;
}

Type::Type() : Type(Dynamic()) {}

// The Rep is built once, on first use, and later calls copy the pointer. Two String() types
// therefore share a Rep and compare equal at the first test of operator==. Number, Bool and
// Dynamic work the same way.
Type Type::String() {
  static const std::shared_ptr<const Rep> rep = MakeRep(Kind::kString, Type(nullptr));
  return Type(rep);
}
Type Type::Number() {
  static const std::shared_ptr<const Rep> rep = MakeRep(Kind::kNumber, Type(nullptr));
  return Type(rep);
}
Type Type::Bool() {
  static const std::shared_ptr<const Rep> rep = MakeRep(Kind::kBool, Type(nullptr));
  return Type(rep);
}
Type Type::Dynamic() {
  static const std::shared_ptr<const Rep> rep = MakeRep(Kind::kDynamic, Type(nullptr));
  return Type(rep);
}

Type Type::List(Type element) { return Type(MakeRep(Kind::kList, std::move(element))); }
Type Type::Set(Type element) { return Type(MakeRep(Kind::kSet, std::move(element))); }
Type Type::Map(Type element) { return Type(MakeRep(Kind::kMap, std::move(element))); }

Type Type::Object(AttributeTypes attributes) {
  auto rep = std::make_shared<Rep>();
  rep->kind = Kind::kObject;
  rep->attribute_types = std::move(attributes);
  return Type(std::move(rep));
}

Type Type::Tuple(std::vector<Type> elements) {
  auto rep = std::make_shared<Rep>();
  rep->kind = Kind::kTuple;
  rep->element_types = std::move(elements);
  return Type(std::move(rep));
}

bool Type::IsPrimitive() const {
  const Kind k = kind();
  return k == Kind::kString || k == Kind::kNumber || k == Kind::kBool;
}

bool Type::IsCollection() const {
  const Kind k = kind();
  return k == Kind::kList || k == Kind::kSet || k == Kind::kMap;
}

// Returns a reference, so kinds without an element type need an object that outlives the call.
// They get dynamic.
const Type& Type::element() const {
  if (IsCollection()) return rep_->element_type;
  static const Type dynamic = Dynamic();
  return dynamic;
}

// The `empty` fallback serves a Type with a null rep_; a non-object with a Rep returns that Rep's
// own empty map.
const Type::AttributeTypes& Type::attributes() const {
  static const AttributeTypes empty;
  return rep_ ? rep_->attribute_types : empty;
}

const std::vector<Type>& Type::tuple_elements() const {
  static const std::vector<Type> empty;
  return rep_ ? rep_->element_types : empty;
}

namespace {

// Writes the compact form into one shared string, recursing into element types. A list of objects
// with a number attribute "a" becomes ["list",["object",{"a":"number"}]]. Attributes come out in
// key order because AttributeTypes is a sorted map, so equal types give identical text.
void AppendTypeJson(const Type& type, std::string* out) {
  switch (type.kind()) {
    case Type::Kind::kString:
      out->append("\"string\"");
      return;
    case Type::Kind::kNumber:
      out->append("\"number\"");
      return;
    case Type::Kind::kBool:
      out->append("\"bool\"");
      return;
    case Type::Kind::kDynamic:
      out->append("\"dynamic\"");
      return;
    case Type::Kind::kList:
    case Type::Kind::kSet:
    case Type::Kind::kMap:
      out->append(type.kind() == Type::Kind::kList  ? "[\"list\","
                  : type.kind() == Type::Kind::kSet ? "[\"set\","
                                                    : "[\"map\",");
      AppendTypeJson(type.element(), out);
      out->push_back(']');
      return;
    case Type::Kind::kObject: {
      out->append("[\"object\",{");
      bool first = true;
      for (const auto& [name, attribute_type] : type.attributes()) {
        if (!first) out->push_back(',');
        first = false;
        // Attribute names may hold characters that JSON must escape: quote"d is written as
        // "quote\"d".
        AppendJsonQuoted(name, out);
        out->push_back(':');
        AppendTypeJson(attribute_type, out);
      }
      out->append("}]");
      return;
    }
    case Type::Kind::kTuple: {
      out->append("[\"tuple\",[");
      bool first = true;
      for (const Type& element : type.tuple_elements()) {
        if (!first) out->push_back(',');
        first = false;
        AppendTypeJson(element, out);
      }
      out->append("]]");
      return;
    }
  }
}

// `depth` is 0 at the root and grows by one per type level, and the check refuses values above
// kMaxTypeDepth. So 64 lists around a string pass, with the string at depth 64, while 65 lists
// fail. Messages carry no common prefix here, as FromJson adds it once at the end.
StatusOr<Type> TypeFromTree(const nlohmann::json& j, int depth) {
  if (depth > kMaxTypeDepth) return Status::Error("type constraint is nested too deeply");
  if (j.is_string()) {
    const std::string& name = j.get_ref<const std::string&>();
    if (name == "string") return Type::String();
    if (name == "number") return Type::Number();
    if (name == "bool") return Type::Bool();
    if (name == "dynamic") return Type::Dynamic();
    return Status::Error("unknown type \"" + name + "\"");
  }
  // The order of these tests matters: j[0] may be read only after j is known to be a non-empty
  // array.
  if (!j.is_array() || j.empty() || !j[0].is_string()) {
    return Status::Error("type constraint must be a type name or an array starting with one, got " +
                         j.dump());
  }
  const std::string& name = j[0].get_ref<const std::string&>();
  if (name == "list" || name == "set" || name == "map") {
    if (j.size() != 2) return Status::Error("type \"" + name + "\" takes exactly one element type");
    StatusOr<Type> element = TypeFromTree(j[1], depth + 1);
    if (!element.ok()) return element;
    if (name == "list") return Type::List(std::move(element).value());
    if (name == "set") return Type::Set(std::move(element).value());
    return Type::Map(std::move(element).value());
  }
  if (name == "object") {
    // A third element (optional attribute names) may follow in newer type
    // constraints; values are encoded the same either way.
    if ((j.size() != 2 && j.size() != 3) || !j[1].is_object()) {
      return Status::Error("type \"object\" takes an object of attribute types");
    }
    Type::AttributeTypes attributes;
    for (const auto& [attribute, attribute_json] : j[1].items()) {
      StatusOr<Type> attribute_type = TypeFromTree(attribute_json, depth + 1);
      if (!attribute_type.ok()) {
        // Each enclosing object adds its attribute name while the error travels outwards, so the
        // message reads as a path: attribute "a": attribute "b": unknown type "strin".
        return Status::Error("attribute \"" + attribute +
                             "\": " + attribute_type.status().message());
      }
      attributes.emplace(attribute, std::move(attribute_type).value());
    }
    return Type::Object(std::move(attributes));
  }
  if (name == "tuple") {
    if (j.size() != 2 || !j[1].is_array()) {
      return Status::Error("type \"tuple\" takes an array of element types");
    }
    std::vector<Type> elements;
    elements.reserve(j[1].size());
    for (const auto& element_json : j[1]) {
      StatusOr<Type> element = TypeFromTree(element_json, depth + 1);
      if (!element.ok()) return element;
      elements.push_back(std::move(element).value());
    }
    return Type::Tuple(std::move(elements));
  }
  // Array forms exist for composite types only, so a primitive written as ["string"] ends here as
  // well.
  return Status::Error("unknown type \"" + name + "\"");
}

// Bounds nesting before handing text to the parser, which would otherwise
// build (and destroy) arbitrarily deep trees.
bool NestingWithin(std::string_view json, int limit) {
  // Counts open brackets without checking that they match, which is left to the parser.
  // ["list",["set","string"]] peaks at 2.
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    // Brackets inside strings are text, such as an attribute named "a[", and must not count.
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::string Type::ToJson() const {
  std::string out;
  AppendTypeJson(*this, &out);
  return out;
}

StatusOr<Type> Type::FromJson(std::string_view json) {
  // Each type level takes an array and at most one object.
  if (!NestingWithin(json, 2 * kMaxTypeDepth + 2)) {
    return Status::Error("invalid type constraint: nested too deeply");
  }
  // With exceptions turned off, malformed text yields a discarded value, which is reported as a
  // Status below.
  nlohmann::json tree =
      nlohmann::json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
  if (tree.is_discarded()) {
    return Status::Error("invalid type constraint: malformed JSON: " +
                         std::string(json.substr(0, 200)));
  }
  StatusOr<Type> type = TypeFromTree(tree, 0);
  if (!type.ok()) return Status::Error("invalid type constraint: " + type.status().message());
  return type;
}

// Structural comparison. The map and vector comparisons below call back into this operator for
// each nested type. Dynamic equals only dynamic here; it is not a wildcard as it is in Unify.
bool operator==(const Type& a, const Type& b) {
  if (a.rep_ == b.rep_) return true;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Type::Kind::kString:
    case Type::Kind::kNumber:
    case Type::Kind::kBool:
    case Type::Kind::kDynamic:
      return true;
    case Type::Kind::kList:
    case Type::Kind::kSet:
    case Type::Kind::kMap:
      return a.element() == b.element();
    case Type::Kind::kObject:
      return a.attributes() == b.attributes();
    case Type::Kind::kTuple:
      return a.tuple_elements() == b.tuple_elements();
  }
  return false;
}

namespace {

// The more specific of two types that agree except where one of them is
// dynamic (a null or unknown value somewhere inside).
std::optional<Type> Unify(const Type& a, const Type& b) {
  // When both are dynamic the result stays dynamic. Otherwise the gaps are filled from either
  // side: {a: dynamic, b: string} and {a: number, b: dynamic} give {a: number, b: string}.
  if (a.kind() == Type::Kind::kDynamic) return b;
  if (b.kind() == Type::Kind::kDynamic) return a;
  if (a.kind() != b.kind()) return std::nullopt;
  switch (a.kind()) {
    case Type::Kind::kList:
    case Type::Kind::kSet:
    case Type::Kind::kMap: {
      std::optional<Type> element = Unify(a.element(), b.element());
      if (!element) return std::nullopt;
      if (a.kind() == Type::Kind::kList) return Type::List(*element);
      if (a.kind() == Type::Kind::kSet) return Type::Set(*element);
      return Type::Map(*element);
    }
    case Type::Kind::kObject: {
      if (a.attributes().size() != b.attributes().size()) return std::nullopt;
      Type::AttributeTypes attributes;
      // Both maps iterate in key order, so walking them in step finds any differing name, and the
      // size check above keeps `j` in range.
      auto j = b.attributes().begin();
      for (auto i = a.attributes().begin(); i != a.attributes().end(); ++i, ++j) {
        if (i->first != j->first) return std::nullopt;
        std::optional<Type> t = Unify(i->second, j->second);
        if (!t) return std::nullopt;
        // Keys arrive in ascending order, so the end is the right hint and each insertion skips
        // the search.
        attributes.emplace_hint(attributes.end(), i->first, *t);
      }
      return Type::Object(std::move(attributes));
    }
    case Type::Kind::kTuple: {
      if (a.tuple_elements().size() != b.tuple_elements().size()) return std::nullopt;
      std::vector<Type> elements;
      for (size_t i = 0; i < a.tuple_elements().size(); ++i) {
        std::optional<Type> t = Unify(a.tuple_elements()[i], b.tuple_elements()[i]);
        if (!t) return std::nullopt;
        elements.push_back(*t);
      }
      return Type::Tuple(std::move(elements));
    }
    // Primitives of the same kind have nothing inside to merge.
    default:
      return a;
  }
}

// Recursive worker of TypeOfValue. Containers deal with null and unknown children before
// recursing, so the error for them arises at the outermost value only, while a child inside
// becomes dynamic or is passed over.
StatusOr<Type> TypeOfValueAt(const Value& value, int depth) {
  if (depth > kMaxTypeDepth) return Status::Error("value is nested too deeply");
  switch (value.kind()) {
    case Value::Kind::kNull:
    case Value::Kind::kUnknown:
      return Status::Error("a null or unknown value has no type of its own");
    case Value::Kind::kBool:
      return Type::Bool();
    case Value::Kind::kNumber:
      return Type::Number();
    case Value::Kind::kString:
      return Type::String();
    case Value::Kind::kTuple: {
      std::vector<Type> elements;
      elements.reserve(value.elements().size());
      for (const Value& e : value.elements()) {
        // The position must stay filled, since a tuple's type has one entry per element.
        if (!e.is_known()) {
          elements.push_back(Type::Dynamic());
          continue;
        }
        StatusOr<Type> t = TypeOfValueAt(e, depth + 1);
        if (!t.ok()) return t;
        elements.push_back(std::move(t).value());
      }
      return Type::Tuple(std::move(elements));
    }
    case Value::Kind::kObject: {
      Type::AttributeTypes attributes;
      for (const auto& [name, e] : value.attributes()) {
        if (!e.is_known()) {
          attributes.emplace_hint(attributes.end(), name, Type::Dynamic());
          continue;
        }
        StatusOr<Type> t = TypeOfValueAt(e, depth + 1);
        if (!t.ok()) return t;
        attributes.emplace_hint(attributes.end(), name, std::move(t).value());
      }
      return Type::Object(std::move(attributes));
    }
    case Value::Kind::kList:
    case Value::Kind::kSet:
    case Value::Kind::kMap: {
      // Holds the merged type of the elements seen so far, and stays unset until a known one turns
      // up.
      std::optional<Type> common;
      auto consider = [&](const Value& e) -> Status {
        if (!e.is_known()) return Status::Ok();
        StatusOr<Type> t = TypeOfValueAt(e, depth + 1);
        if (!t.ok()) return t.status();
        if (!common) {
          common = std::move(t).value();
          return Status::Ok();
        }
        // Merging into `common`, instead of comparing with the first element, keeps what earlier
        // elements revealed. For {a: null}, {a: 1}, {a: "x"} it goes from {a: dynamic} to {a:
        // number}, and the third element then fails against that.
        std::optional<Type> unified = Unify(*common, *t);
        if (!unified) {
          return Status::Error("collection elements have different types: " + common->ToJson() +
                               " and " + t->ToJson());
        }
        common = std::move(unified);
        return Status::Ok();
      };
      if (value.kind() == Value::Kind::kMap) {
        for (const auto& [key, e] : value.attributes()) {
          Status s = consider(e);
          if (!s.ok()) return s;
        }
      } else {
        for (const Value& e : value.elements()) {
          Status s = consider(e);
          if (!s.ok()) return s;
        }
      }
      // A collection that is empty or holds just null and unknown elements gives no evidence, so
      // its element type is dynamic.
      Type element = common ? *common : Type::Dynamic();
      if (value.kind() == Value::Kind::kList) return Type::List(std::move(element));
      if (value.kind() == Value::Kind::kSet) return Type::Set(std::move(element));
      return Type::Map(std::move(element));
    }
  }
  return Type::Dynamic();
}

}  // namespace

StatusOr<Type> TypeOfValue(const Value& value) { return TypeOfValueAt(value, 0); }

void PrintTo(const Type& type, std::ostream* os) { *os << type.ToJson(); }

}  // namespace framework
