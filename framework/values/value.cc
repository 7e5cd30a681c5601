/*
 * Implements values as a kind tag plus a variant holding the content, with construction,
 * comparison, printing and destruction. The factories set kind_ and data_ together, and the other
 * methods rely on the two agreeing. CompareValues supplies the order that Set() sorts by and that
 * set equality falls back on, so the order in which set elements were given doesn't matter. The
 * destructor and move assignment work together to free deep trees with a work list in place of
 * recursion.
 */
#include "framework/values/value.h"

#include <algorithm>
#include <cassert>
#include <numeric>
#include <ostream>

#include "framework/values/json_codec.h"
#include "framework/values/value_walk.h"

namespace framework {
namespace {

// A total order over values, consistent with ==, used to put set elements in
// a canonical order and to compare sets regardless of order. Kinds order by
// their enumerator; within a kind contents decide.
int CompareValues(const Value& a, const Value& b);

// Lexicographic, with a prefix sorting before the longer sequence: [1,2] comes before [1,2,0],
// which comes before [1,3].
int CompareSequences(const Value::Elements& a, const Value::Elements& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int c = CompareValues(a[i], b[i]);
    if (c != 0) return c;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Sorts pointers to avoid copying whole subtrees. They are valid only as long as `elements` is
// alive and unchanged.
std::vector<const Value*> SortedPointers(const Value::Elements& elements) {
  std::vector<const Value*> sorted;
  sorted.reserve(elements.size());
  for (const Value& v : elements) sorted.push_back(&v);
  std::sort(sorted.begin(), sorted.end(),
            [](const Value* x, const Value* y) { return CompareValues(*x, *y) < 0; });
  return sorted;
}

int CompareSets(const Value::Elements& a, const Value::Elements& b) {
  // Size decides first here, unlike for sequences: {9} sorts before {1,2}. Past this line both
  // sorted lists have the same length, so one index serves both.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const std::vector<const Value*> sa = SortedPointers(a);
  const std::vector<const Value*> sb = SortedPointers(b);
  for (size_t i = 0; i < sa.size(); ++i) {
    const int c = CompareValues(*sa[i], *sb[i]);
    if (c != 0) return c;
  }
  return 0;
}

int CompareValues(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return a.kind() < b.kind() ? -1 : 1;
  switch (a.kind()) {
    // Two unknowns compare as equal, which is needed for a consistent order but doesn't mean that
    // they stand for the same value. Set() therefore checks for unknowns separately.
    case Value::Kind::kNull:
    case Value::Kind::kUnknown:
      return 0;
    case Value::Kind::kBool:
      return a.bool_value() == b.bool_value() ? 0 : (a.bool_value() ? 1 : -1);
    case Value::Kind::kNumber:
      return Number::Compare(a.number_value(), b.number_value());
    case Value::Kind::kString: {
      const int c = a.string_value().compare(b.string_value());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case Value::Kind::kList:
    case Value::Kind::kTuple:
      return CompareSequences(a.elements(), b.elements());
    case Value::Kind::kSet:
      return CompareSets(a.elements(), b.elements());
    case Value::Kind::kMap:
    case Value::Kind::kObject: {
      const Value::Attributes& x = a.attributes();
      const Value::Attributes& y = b.attributes();
      auto i = x.begin();
      auto j = y.begin();
      for (; i != x.end() && j != y.end(); ++i, ++j) {
        // The key is compared before its value at each position, so {a: 2} sorts before {b: 1}.
        const int k = i->first.compare(j->first);
        if (k != 0) return k < 0 ? -1 : 1;
        const int c = CompareValues(i->second, j->second);
        if (c != 0) return c;
      }
      if (i == x.end() && j == y.end()) return 0;
      return i == x.end() ? -1 : 1;
    }
  }
  return 0;
}

// Turns the callbacks of WalkValue into text that looks like JSON, such as map{"a": true, "b":
// null}. Item writes the separator and key that go in front of a child.
class DebugPrinter final : public ValueVisitor {
 public:
  explicit DebugPrinter(std::string* out) : out_(out) {}

  void Leaf(const Value& v) override {
    switch (v.kind()) {
      case Value::Kind::kUnknown:
        out_->append("<unknown>");
        return;
      case Value::Kind::kBool:
        out_->append(v.bool_value() ? "true" : "false");
        return;
      case Value::Kind::kNumber:
        out_->append(v.number_value().ToString());
        return;
      case Value::Kind::kString:
        AppendJsonQuoted(v.string_value(), out_);
        return;
      default:
        out_->append("null");
        return;
    }
  }
  void Open(const Value& v) override {
    // Lists and objects get no prefix, so a bare [ means list and a bare { means object.
    if (v.kind() == Value::Kind::kSet) out_->append("set");
    if (v.kind() == Value::Kind::kTuple) out_->append("tuple");
    if (v.kind() == Value::Kind::kMap) out_->append("map");
    out_->push_back(v.is_sequence() ? '[' : '{');
  }
  void Close(const Value& v) override { out_->push_back(v.is_sequence() ? ']' : '}'); }
  void Item(const Value&, size_t index, const std::string* key) override {
    if (index > 0) out_->append(", ");
    if (key != nullptr) {
      AppendJsonQuoted(*key, out_);
      out_->append(": ");
    }
  }

 private:
  std::string* out_;
};

}  // namespace

Value Value::Unknown() {
  Value v;
  v.kind_ = Kind::kUnknown;
  return v;
}

Value Value::Bool(bool value) {
  Value v;
  v.kind_ = Kind::kBool;
  v.data_ = value;
  return v;
}

Value Value::Num(Number value) {
  Value v;
  v.kind_ = Kind::kNumber;
  v.data_ = std::move(value);
  return v;
}

Value Value::String(std::string value) {
  Value v;
  v.kind_ = Kind::kString;
  v.data_ = std::move(value);
  return v;
}

Value Value::List(Elements elements) {
  Value v;
  v.kind_ = Kind::kList;
  v.data_ = std::move(elements);
  return v;
}

Value Value::Set(Elements elements) {
  // Canonical order, and wholly known duplicates dropped (elements that hold
  // unknowns may turn out to differ, so they all stay).
  if (elements.size() > 1) {
    // Sorts indices and leaves the elements in place, so nothing is moved while the comparison
    // still reads them. The stable sort keeps equal elements in their given order.
    std::vector<size_t> order(elements.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
      return CompareValues(elements[x], elements[y]) < 0;
    });
    Elements sorted;
    sorted.reserve(elements.size());
    for (size_t index : order) {
      Value& candidate = elements[index];
      // Equal values are adjacent after sorting, so comparing with the last one kept is enough.
      // "b", "a", "b" is visited as "a", "b", "b", and the last is dropped. Two unknowns also
      // compare as 0, but the IsWhollyKnown tests keep both.
      if (!sorted.empty() && candidate.IsWhollyKnown() && sorted.back().IsWhollyKnown() &&
          CompareValues(sorted.back(), candidate) == 0) {
        continue;
      }
      sorted.push_back(std::move(candidate));
    }
    elements = std::move(sorted);
  }
  Value v;
  v.kind_ = Kind::kSet;
  v.data_ = std::move(elements);
  return v;
}

Value Value::Tuple(Elements elements) {
  Value v;
  v.kind_ = Kind::kTuple;
  v.data_ = std::move(elements);
  return v;
}

Value Value::Map(Attributes entries) {
  Value v;
  v.kind_ = Kind::kMap;
  v.data_ = std::move(entries);
  return v;
}

Value Value::Object(Attributes attributes) {
  Value v;
  v.kind_ = Kind::kObject;
  v.data_ = std::move(attributes);
  return v;
}

bool Value::is_sequence() const {
  return kind_ == Kind::kList || kind_ == Kind::kSet || kind_ == Kind::kTuple;
}

bool Value::is_mapping() const { return kind_ == Kind::kMap || kind_ == Kind::kObject; }

const Number& Value::ZeroNumber() {
  static const Number kZero;
  return kZero;
}

const std::string& Value::EmptyString() {
  static const std::string kEmpty;
  return kEmpty;
}

const Value::Elements& Value::EmptyElements() {
  static const Elements kEmpty;
  return kEmpty;
}

// With asserts compiled out, a value of another kind loses its content and becomes an empty list,
// so that std::get below can't throw. Edits to a set made through this reference are not sorted or
// deduplicated again.
Value::Elements& Value::mutable_elements() {
  assert(is_sequence());
  if (!is_sequence()) {
    kind_ = Kind::kList;
    data_ = Elements();
  }
  return std::get<Elements>(data_);
}

const Value::Attributes& Value::EmptyAttributes() {
  static const Attributes kEmpty;
  return kEmpty;
}

Value::Attributes& Value::mutable_attributes() {
  assert(is_mapping());
  if (!is_mapping()) {
    kind_ = Kind::kObject;
    data_ = Attributes();
  }
  return std::get<Attributes>(data_);
}

// Returns null both for a missing key and for a value that isn't a map or object. The pointer
// refers into this value and lasts until that entry is removed or the value is reassigned.
const Value* Value::Find(std::string_view key) const {
  const Attributes* a = std::get_if<Attributes>(&data_);
  if (a == nullptr) return nullptr;
  auto it = a->find(key);
  return it == a->end() ? nullptr : &it->second;
}

bool Value::IsWhollyKnown() const {
  switch (kind_) {
    case Kind::kUnknown:
      return false;
    case Kind::kList:
    case Kind::kSet:
    case Kind::kTuple:
      for (const Value& e : elements()) {
        if (!e.IsWhollyKnown()) return false;
      }
      return true;
    case Kind::kMap:
    case Kind::kObject:
      for (const auto& [key, e] : attributes()) {
        if (!e.IsWhollyKnown()) return false;
      }
      return true;
    // Null counts as known here, as do the plain kinds; only an unknown somewhere in the tree
    // makes the result false.
    default:
      return true;
  }
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::kNull:
    case Value::Kind::kUnknown:
      return true;
    case Value::Kind::kBool:
      return a.bool_value() == b.bool_value();
    case Value::Kind::kNumber:
      return a.number_value() == b.number_value();
    case Value::Kind::kString:
      return a.string_value() == b.string_value();
    case Value::Kind::kList:
    case Value::Kind::kTuple:
      return a.elements() == b.elements();
    case Value::Kind::kSet:
      // The element-by-element comparison is tried first because sets built by Set() are already
      // in order. Sorting is needed when a set was changed through mutable_elements().
      return a.elements().size() == b.elements().size() &&
             (a.elements() == b.elements() || CompareSets(a.elements(), b.elements()) == 0);
    case Value::Kind::kMap:
    case Value::Kind::kObject:
      return a.attributes() == b.attributes();
  }
  return false;
}

std::string Value::DebugString() const {
  std::string out;
  DebugPrinter printer(&out);
  WalkValue(*this, printer);
  return out;
}

// Looks one level down only, which keeps the check cheap for the destructor: [[]] gives false and
// [[1]] gives true.
bool Value::HoldsNestedCollections() const {
  if (const Elements* e = std::get_if<Elements>(&data_)) {
    for (const Value& item : *e) {
      if (!item.elements().empty() || !item.attributes().empty()) return true;
    }
  } else if (const Attributes* a = std::get_if<Attributes>(&data_)) {
    for (const auto& [key, item] : *a) {
      if (!item.elements().empty() || !item.attributes().empty()) return true;
    }
  }
  return false;
}

void Value::MoveChildrenTo(std::vector<Value>* out) {
  if (Elements* e = std::get_if<Elements>(&data_)) {
    for (Value& item : *e) out->push_back(std::move(item));
    // Swapping with an empty vector frees the storage at once, which clear() would not.
    Elements().swap(*e);
  } else if (Attributes* a = std::get_if<Attributes>(&data_)) {
    for (auto& [key, item] : *a) out->push_back(std::move(item));
    a->clear();
  }
}

Value::~Value() {
  // Collections of plain values (nearly all) go the default way; deeper
  // trees are taken apart level by level, so that no destructor runs
  // while another of the same tree is still unwinding below it.
  if (!HoldsNestedCollections()) return;
  std::vector<Value> pending;
  MoveChildrenTo(&pending);
  while (!pending.empty()) {
    // `next` has handed its children to `pending` by the end of each round, so its own destructor
    // returns at the check above. For [[[1]]], `pending` holds [[1]], then [1], then 1, and the
    // call depth stays constant.
    Value next = std::move(pending.back());
    pending.pop_back();
    next.MoveChildrenTo(&pending);
  }
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // What this value held is freed by `old`'s destructor, without
    // recursion, and only after `other` is in place (it may live inside).
    Value old(std::move(*this));
    // In a case like v = std::move(v.mutable_elements()[0]), `other` now lives inside `old`.
    // Moving a vector or map hands over its storage, so the reference still holds, and `old` is
    // destroyed only after these lines.
    kind_ = other.kind_;
    data_ = std::move(other.data_);
  }
  return *this;
}

Value& Value::operator=(const Value& other) {
  // The copy is complete before the old content is touched, so assigning a value from its own
  // child works, and a copy that throws leaves the target unchanged.
  if (this != &other) *this = Value(other);
  return *this;
}

void PrintTo(const Value& value, std::ostream* os) { *os << value.DebugString(); }

const char* Value::KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kUnknown:
      return "unknown";
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kList:
      return "list";
    case Kind::kSet:
      return "set";
    case Kind::kTuple:
      return "tuple";
    case Kind::kMap:
      return "map";
    case Kind::kObject:
      return "object";
  }
  return "value";
}

}  // namespace framework
