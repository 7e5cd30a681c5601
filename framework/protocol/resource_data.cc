/*
 * Holds one resource's attributes while an operation reads and changes them, and builds the state
 * that results. Reads look in the written values first, then in the current object or, without
 * one, in the prior object, and shape what they find to the schema, with zero values for what is
 * absent. Writes go the other way: a value is converted and checked against the schema, then kept
 * apart in written_ until TakeState merges it over the base object. Both directions pass sets
 * through the same hash order, so a set's order does not depend on how it was written. TakeState
 * empties the object, so it belongs after the last read; State works on a copy instead.
 */
#include "framework/protocol/resource_data.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/std_logger.h"

namespace framework {
namespace {

// Each text carries its article because ShapeError puts it straight after "got".
const char* KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::kNull: return "null";
    case Value::Kind::kUnknown: return "an unknown value";
    case Value::Kind::kBool: return "a bool";
    case Value::Kind::kNumber: return "a number";
    case Value::Kind::kString: return "a string";
    case Value::Kind::kList: return "a list";
    case Value::Kind::kSet: return "a set";
    case Value::Kind::kTuple: return "a tuple";
    case Value::Kind::kMap: return "a map";
    case Value::Kind::kObject: return "an object";
  }
  return "a value";
}

// --- Hash order of set elements -------------------------------------------

constexpr uint64_t kFnvOffset = 1469598103934665603ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// Continues from the hash already in `h`, so that several calls act as one run of bytes. The bytes
// are taken as unsigned: a negative char would otherwise flip the upper bits of the hash too.
void HashBytes(uint64_t* h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    *h ^= c;
    *h *= kFnvPrime;
  }
}

// Feeds a value to the hash as a tag for its kind, then its content, then an end mark where the
// length varies. The result decides the order of stored sets, so a change to the bytes fed here
// can reorder them.
void HashValue(uint64_t* h, const Value& v) {
  // The tag comes from the enumerator's number, so renumbering Value::Kind changes the hashes as
  // well.
  char tag = static_cast<char>('a' + static_cast<int>(v.kind()));
  HashBytes(h, std::string_view(&tag, 1));
  switch (v.kind()) {
    case Value::Kind::kBool:
      HashBytes(h, v.bool_value() ? "1" : "0");
      break;
    case Value::Kind::kNumber:
      HashBytes(h, v.number_value().ToString());
      break;
    case Value::Kind::kString:
      HashBytes(h, v.string_value());
      // Ends the text, so that it does not run into the tag of the next element.
      HashBytes(h, std::string_view("\0", 1));
      break;
    case Value::Kind::kList:
    case Value::Kind::kSet:
    case Value::Kind::kTuple:
      for (const Value& e : v.elements()) HashValue(h, e);
      HashBytes(h, "]");
      break;
    case Value::Kind::kMap:
    case Value::Kind::kObject:
      for (const auto& [k, e] : v.attributes()) {
        HashBytes(h, k);
        HashBytes(h, std::string_view("\0", 1));
        HashValue(h, e);
      }
      HashBytes(h, "}");
      break;
    // Null and unknown have no content; their tags alone tell them apart.
    default:
      break;
  }
}

// Orders elements by their hash and drops duplicates, so that a set reads
// back in the same order whatever order it was written in.
Value::Elements HashOrdered(Value::Elements elements) {
  // Pairs of hash and index are sorted in place of the elements, which stay where they are until
  // they are copied out.
  std::vector<std::pair<uint64_t, size_t>> keys;
  keys.reserve(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    uint64_t h = kFnvOffset;
    HashValue(&h, elements[i]);
    keys.emplace_back(h, i);
  }
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    // Elements with equal hashes are ordered by their text, so that even a collision does not let
    // the input order show.
    return elements[a.second].DebugString() < elements[b.second].DebugString();
  });
  Value::Elements out;
  out.reserve(elements.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    Value& candidate = elements[keys[i].second];
    bool duplicate = false;
    // Equal elements have equal hashes and so lie in one run. Looking back over that run is
    // enough, and comparing the values keeps different elements that merely collide.
    for (size_t j = i; j > 0 && keys[j - 1].first == keys[i].first; --j) {
      if (elements[keys[j - 1].second] == candidate) {
        duplicate = true;
        break;
      }
    }
    if (!duplicate) out.push_back(candidate);
  }
  return out;
}

// --- Reading: stored value -> operation shape -------------------------------

Value Shape(const Value& stored, const Schema& schema);

// Never fails: a stored value of another kind, null and unknown included, reads as the type's zero
// value.
Value ShapePrimitive(const Value& stored, ValueType type) {
  switch (type) {
    case ValueType::kString:
      return stored.kind() == Value::Kind::kString ? stored : Value::String("");
    case ValueType::kInt:
      return stored.kind() == Value::Kind::kNumber ? Value::Int(stored.number_value().ToInt64())
                                                   : Value::Int(0);
    case ValueType::kBool:
      return stored.kind() == Value::Kind::kBool ? stored : Value::Bool(false);
    default:
      return Value();
  }
}

// Yields every attribute of the block, present or not, so callers need not test for missing names.
// Names come in sorted order, which makes the end the right hint for each insertion.
Value ShapeBlock(const Value& stored, const Block& block) {
  Value::Attributes out;
  for (const auto& [name, schema] : block.attributes()) {
    const Value* v = stored.is_known() ? stored.Find(name) : nullptr;
    out.emplace_hint(out.end(), name, Shape(v ? *v : Value(), schema));
  }
  return Value::Object(std::move(out));
}

Value ShapeElement(const Value& element, const Schema& schema) {
  if (schema.is_block()) return ShapeBlock(element, *schema.element_block);
  return ShapePrimitive(element, schema.element_type);
}

Value Shape(const Value& stored, const Schema& schema) {
  switch (schema.type) {
    case ValueType::kString:
    case ValueType::kInt:
    case ValueType::kBool:
      return ShapePrimitive(stored, schema.type);
    case ValueType::kList:
    case ValueType::kSet: {
      Value::Elements out;
      if (stored.is_known() && stored.is_sequence()) {
        out.reserve(stored.elements().size());
        for (const Value& e : stored.elements()) out.push_back(ShapeElement(e, schema));
      }
      if (schema.type == ValueType::kList) return Value::List(std::move(out));
      // Shaping can change elements or make them equal, so the set is ordered again afterwards. A
      // null and a "" in a set of strings both become "", and one of them is dropped here.
      return Value::Set(HashOrdered(std::move(out)));
    }
    case ValueType::kMap: {
      Value::Attributes out;
      if (stored.is_known() && stored.is_mapping()) {
        for (const auto& [k, e] : stored.attributes()) {
          out.emplace_hint(out.end(), k, ShapePrimitive(e, schema.element_type));
        }
      }
      return Value::Map(std::move(out));
    }
  }
  return Value();
}

// --- Writing: any value -> stored representation ----------------------------

// Where a value sits below the attribute being written. Built on the stack
// while converting; turned into dotted text only for an error message.
struct PathNode {
  const PathNode* parent;
  // Borrowed from the input, the schema or the caller's argument; empty when `index` is used.
  std::string_view name;
  size_t index;  // kNoIndex for a name
};
constexpr size_t kNoIndex = SIZE_MAX;

// Collects the nodes from the leaf up to the root, then joins them in reverse. For "b" in element
// 0 of "a" the chain is b, 0, a and the text is "a.0.b".
std::string PathText(const PathNode* node) {
  std::vector<const PathNode*> chain;
  for (; node != nullptr; node = node->parent) chain.push_back(node);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!out.empty()) out += '.';
    if ((*it)->index != kNoIndex) {
      out += std::to_string((*it)->index);
    } else {
      out.append((*it)->name);
    }
  }
  return out;
}

// Converts `in` for an attribute of `schema` at `path`. On failure returns the
// error; for a sequence whose shape was right, `out` then holds the elements
// converted before the fault.
Status Convert(const Value& in, const Schema& schema, const PathNode* path, Value* out);

Status ShapeError(const PathNode* path, const char* expected, const Value& got) {
  return Status::Error(PathText(path) + ": expected " + expected + ", got " + KindName(got.kind()));
}

// Null and unknown pass through for any type, so list elements and map values may be either.
Status ConvertPrimitive(const Value& in, ValueType type, const PathNode* path, Value* out) {
  if (in.is_null() || in.is_unknown()) {
    *out = in;
    return Status::Ok();
  }
  switch (type) {
    case ValueType::kString:
      if (in.kind() != Value::Kind::kString) return ShapeError(path, "a string", in);
      *out = in;
      return Status::Ok();
    // An int64 is stored as it came. Any other number is replaced by its ToInt64 value, so 2.5 is
    // stored as 2.
    case ValueType::kInt:
      if (in.kind() != Value::Kind::kNumber) return ShapeError(path, "a number", in);
      *out = in.number_value().IsInt64() ? in : Value::Int(in.number_value().ToInt64());
      return Status::Ok();
    case ValueType::kBool:
      if (in.kind() != Value::Kind::kBool) return ShapeError(path, "a bool", in);
      *out = in;
      return Status::Ok();
    default:
      return Status::Error(PathText(path) + ": unsupported element type");
  }
}

// Builds the whole block in `result` and touches `out` only on success. Attributes that are not
// given are stored as null, while a given name that the block lacks is an error.
Status ConvertBlock(const Value& in, const Block& block, const PathNode* path, Value* out) {
  Value::Attributes result;
  if (in.is_null()) {
    // A missing table reads as a block with nothing set.
    for (const auto& [name, schema] : block.attributes()) result.emplace_hint(result.end(), name, Value());
    *out = Value::Object(std::move(result));
    return Status::Ok();
  }
  if (!in.is_mapping()) return ShapeError(path, "a table", in);
  // Both sides are sorted by name: walk them together.
  const Value::Attributes& given = in.attributes();
  auto g = given.begin();
  for (const auto& [name, schema] : block.attributes()) {
    // A given name that sorts before the current one can match no later one either. With
    // attributes a and c, a given b is caught here when the walk reaches c.
    if (g != given.end() && g->first < name) {
      PathNode node{path, g->first, kNoIndex};
      return Status::Error(PathText(&node) + ": no such attribute");
    }
    // The slot starts as null, which is what stays when the attribute is not given.
    auto slot = result.emplace_hint(result.end(), name, Value());
    if (g == given.end() || g->first != name) continue;
    PathNode node{path, name, kNoIndex};
    Status s = Convert(g->second, schema, &node, &slot->second);
    // Leaves `out` alone, so a partly converted list inside this block is dropped along with the
    // block.
    if (!s.ok()) return s;
    ++g;
  }
  // What remains sorts after the block's last attribute: with attributes a and c, a given d ends
  // up here.
  if (g != given.end()) {
    PathNode node{path, g->first, kNoIndex};
    return Status::Error(PathText(&node) + ": no such attribute");
  }
  *out = Value::Object(std::move(result));
  return Status::Ok();
}

Status Convert(const Value& in, const Schema& schema, const PathNode* path, Value* out) {
  switch (schema.type) {
    case ValueType::kString:
    case ValueType::kInt:
    case ValueType::kBool:
      return ConvertPrimitive(in, schema.type, path, out);
    case ValueType::kList:
    case ValueType::kSet: {
      if (in.is_null() || in.is_unknown()) {
        *out = in;
        return Status::Ok();
      }
      if (!in.is_sequence()) return ShapeError(path, "a list", in);
      const Value::Elements& given = in.elements();
      Value::Elements converted;
      converted.reserve(given.size());
      Status status;
      for (size_t i = 0; i < given.size(); ++i) {
        PathNode node{path, {}, i};
        Value element;
        status = schema.is_block() ? ConvertBlock(given[i], *schema.element_block, &node, &element)
                                   : ConvertPrimitive(given[i], schema.element_type, &node, &element);
        // Breaks instead of returning, so that the elements before the fault still reach `out`.
        // For a list of strings x, the input ["a", true, "b"] gives ["a"] and the error "x.1:
        // expected a string, got a bool".
        if (!status.ok()) break;
        converted.push_back(std::move(element));
      }
      if (schema.type == ValueType::kList) {
        *out = Value::List(std::move(converted));
      } else {
        *out = Value::Set(HashOrdered(std::move(converted)));
      }
      return status;
    }
    case ValueType::kMap: {
      if (in.is_null() || in.is_unknown()) {
        *out = in;
        return Status::Ok();
      }
      if (!in.is_mapping()) return ShapeError(path, "a map", in);
      Value::Attributes converted;
      for (const auto& [key, value] : in.attributes()) {
        PathNode node{path, key, kNoIndex};
        Value element;
        Status s = ConvertPrimitive(value, schema.element_type, &node, &element);
        // Unlike a sequence, a map with one bad value leaves nothing in `out`.
        if (!s.ok()) return s;
        converted.emplace_hint(converted.end(), key, std::move(element));
      }
      *out = Value::Map(std::move(converted));
      return Status::Ok();
    }
  }
  return Status::Error(PathText(path) + ": unsupported attribute type");
}

}  // namespace

// Keeps only a pointer to `schema`, which must outlive this object. The id is taken from the prior
// object alone; an id in `current` is not looked at.
ResourceData::ResourceData(const Block& schema, Value current, Value prior)
    : schema_(&schema), current_(std::move(current)), prior_(std::move(prior)) {
  if (prior_.kind() == Value::Kind::kObject) {
    const Value* id = prior_.Find("id");
    if (id != nullptr && id->kind() == Value::Kind::kString) id_ = id->string_value();
  }
}

// A written null is found like any other value and hides the older one. A name missing from the
// current object is not searched for in the prior one. The pointer leads into this object's
// members, so use it before the next Set or TakeState.
const Value* ResourceData::Lookup(std::string_view name) const {
  auto it = written_.find(name);
  if (it != written_.end()) return &it->second;
  if (current_.kind() == Value::Kind::kObject) return current_.Find(name);
  if (prior_.kind() == Value::Kind::kObject) return prior_.Find(name);
  return nullptr;
}

Value ResourceData::Get(std::string_view name) const { return GetOk(name).first; }

// The flag is false for a stored zero value as well, so it cannot tell an explicit zero from an
// unset attribute. A name that the schema lacks gives null and false, without an error.
std::pair<Value, bool> ResourceData::GetOk(std::string_view name) const {
  const Schema* schema = schema_->Find(name);
  if (schema == nullptr) return {Value(), false};
  const Value* stored = Lookup(name);
  Value shaped = Shape(stored ? *stored : Value(), *schema);
  bool set = stored != nullptr && stored->is_known() && !(shaped == ZeroValue(*schema));
  return {std::move(shaped), set};
}

Status ResourceData::Set(std::string_view name, const Value& value) {
  const Schema* schema = schema_->Find(name);
  Status status;
  if (schema == nullptr) {
    status = Status::Error(std::string(name) + ": no such attribute");
  } else {
    PathNode path{nullptr, name, kNoIndex};
    // Starts as null and stays so when the overall shape is wrong, which is how the test for a
    // partial result below tells the two failures apart.
    Value converted;
    status = Convert(value, *schema, &path, &converted);
    // A fault inside a list still records the elements written before it;
    // a value of the wrong overall shape changes nothing.
    bool partial = !status.ok() && converted.is_sequence();
    if (status.ok() || partial) written_.insert_or_assign(std::string(name), std::move(converted));
  }
  // Logged as well as returned, so a caller that ignores the status still leaves a trace.
  if (!status.ok()) LogStd("[ERROR] setting state: " + status.message());
  return status;
}

void ResourceData::SetId(std::string id) {
  id_ = std::move(id);
  id_set_ = true;
}

const std::string& ResourceData::Id() const { return id_; }

// Copies everything first, so this object can still be read and written afterwards; TakeState
// avoids that cost.
Value ResourceData::State() const {
  ResourceData copy = *this;
  return copy.TakeState();
}

// Layers the result: the current object, else the prior one, else an empty one; then nulls for
// missing attributes, then the written values, then the id.
Value ResourceData::TakeState() {
  Value state;
  if (current_.kind() == Value::Kind::kObject) {
    state = std::move(current_);
  } else if (prior_.kind() == Value::Kind::kObject) {
    state = std::move(prior_);
  } else {
    state = Value::Object({});
  }
  // Both are reset, the unused one too, so that Lookup finds neither a moved-from object nor an
  // old value.
  current_ = Value();
  prior_ = Value();
  Value::Attributes& attrs = state.mutable_attributes();
  // try_emplace leaves existing values alone and adds only the missing names, as null.
  for (const auto& [name, unused] : schema_->attributes()) attrs.try_emplace(name);
  for (auto& [name, value] : written_) attrs.insert_or_assign(name, std::move(value));
  written_.clear();
  // Comes after the written values, so the id held in id_ replaces one written through Set("id",
  // ...).
  if (schema_->Find("id") != nullptr) attrs.insert_or_assign("id", Value::String(id_));
  return state;
}

}  // namespace framework
