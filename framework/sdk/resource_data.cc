/*
 * Serves one operation's reads and writes from three layers: the values written so far, the
 * current values and the prior state. Reads find the stored value through Lookup, then either
 * shape it to the schema (Get, GetOk) or pass it to the typed_read helpers. Set first converts a
 * value to its stored form, then lets the hooks compare it with the prior state, which holds the
 * same form, and records the result. TakeState merges the layers into the state to save and
 * empties them, so it belongs at the end of an operation.
 */
#include "framework/sdk/resource_data.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace framework {
namespace {

// Has static lifetime, so Raw can return a reference to it and the hooks can receive it as a
// missing prior value.
const Value kNullValue;

// "a string", "an object", "null": the value kind names of the codecs'
// messages, with an article for "expected X, got Y".
std::string KindText(Value::Kind kind) {
  if (kind == Value::Kind::kNull) return "null";
  if (kind == Value::Kind::kUnknown) return "an unknown value";
  const std::string name = Value::KindName(kind);
  return (name[0] == 'o' ? "an " : "a ") + name;
}

// --- Reading: stored value -> operation shape -------------------------------

Value Shape(const Value& stored, const Schema& schema);

// Null, unknown and values of another kind all give the type's zero value, so a caller of Get does
// not have to check the kind of a primitive.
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

Value ShapeBlock(const Value& stored, const Block& block) {
  Value::Attributes out;
  // Walks the schema rather than the stored object, so an attribute missing from the object still
  // appears, and a stored key the block lacks is left out. The schema's names come sorted, which
  // makes the end the right insertion hint.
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
      // A null or unknown collection falls through to an empty one.
      if (stored.is_known() && stored.is_sequence()) {
        out.reserve(stored.elements().size());
        for (const Value& e : stored.elements()) out.push_back(ShapeElement(e, schema));
      }
      if (schema.type == ValueType::kList) return Value::List(std::move(out));
      return Value::Set(std::move(out));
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
  std::string_view name;
  size_t index;  // kNoIndex for a name
};
constexpr size_t kNoIndex = SIZE_MAX;

// The chain is collected from the leaf up and then read backwards: name, 0, gateways becomes
// "gateways.0.name".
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

// Converts `*v` in place into the stored form of an attribute of `schema`
// at `path`. On a fault inside a list the list keeps the elements converted
// before it.
Status Convert(Value* v, const Schema& schema, const PathNode* path);

Status ShapeError(const PathNode* path, const char* expected, const Value& got) {
  return Status::Error(PathText(path) + ": expected " + expected + ", got " + KindText(got.kind()));
}

Status ConvertPrimitive(Value* v, ValueType type, const PathNode* path) {
  // Null and unknown fit every type, also as elements of a list or map.
  if (v->is_null() || v->is_unknown()) return Status::Ok();
  switch (type) {
    case ValueType::kString:
      if (v->kind() != Value::Kind::kString) return ShapeError(path, "a string", *v);
      return Status::Ok();
    case ValueType::kInt:
      if (v->kind() != Value::Kind::kNumber) return ShapeError(path, "a number", *v);
      // Rewrites just the numbers that are not already 64-bit integers: 2.7 becomes 2 and -2.7
      // becomes -2.
      if (!v->number_value().IsInt64()) *v = Value::Int(v->number_value().ToInt64());
      return Status::Ok();
    case ValueType::kBool:
      if (v->kind() != Value::Kind::kBool) return ShapeError(path, "a bool", *v);
      return Status::Ok();
    default:
      return Status::Error(PathText(path) + ": unsupported element type");
  }
}

// A table becomes an object holding every attribute of the block; its
// entries are reused, not copied.
Status ConvertBlock(Value* v, const Block& block, const PathNode* path) {
  if (v->is_null()) {
    // A missing table reads as a block with nothing set.
    Value::Attributes empty;
    for (const auto& [name, schema] : block.attributes())
      empty.emplace_hint(empty.end(), name, Value());
    *v = Value::Object(std::move(empty));
    return Status::Ok();
  }
  if (!v->is_mapping()) return ShapeError(path, "a table", *v);
  Value::Attributes& attrs = v->mutable_attributes();
  // Both sides are sorted by name: walk them together.
  auto g = attrs.begin();
  for (const auto& [name, schema] : block.attributes()) {
    // An entry that sorts before the current attribute was passed by the walk without a match, so
    // the block does not have it. With attributes key and value, an entry "color" fails at key.
    if (g != attrs.end() && g->first < name) {
      PathNode node{path, g->first, kNoIndex};
      return Status::Error(PathText(&node) + ": no such attribute");
    }
    if (g == attrs.end() || g->first != name) {
      // The entry is filled in as null. The insertion leaves g valid and still on the next
      // unmatched entry, so g must not advance here.
      attrs.emplace_hint(g, name, Value());
      continue;
    }
    PathNode node{path, name, kNoIndex};
    Status s = Convert(&g->second, schema, &node);
    if (!s.ok()) return s;
    ++g;
  }
  // What remains sorts after the block's last attribute and so matches none.
  if (g != attrs.end()) {
    PathNode node{path, g->first, kNoIndex};
    return Status::Error(PathText(&node) + ": no such attribute");
  }
  // attrs lives inside *v; the new object takes its entries over before the assignment replaces
  // *v.
  if (v->kind() != Value::Kind::kObject) *v = Value::Object(std::move(attrs));
  return Status::Ok();
}

Status Convert(Value* v, const Schema& schema, const PathNode* path) {
  switch (schema.type) {
    case ValueType::kString:
    case ValueType::kInt:
    case ValueType::kBool:
      return ConvertPrimitive(v, schema.type, path);
    case ValueType::kList:
    case ValueType::kSet: {
      if (v->is_null() || v->is_unknown()) return Status::Ok();
      if (!v->is_sequence()) return ShapeError(path, "a list", *v);
      Value::Elements& elements = v->mutable_elements();
      Status status;
      for (size_t i = 0; i < elements.size(); ++i) {
        PathNode node{path, {}, i};
        status = schema.is_block() ? ConvertBlock(&elements[i], *schema.element_block, &node)
                                   : ConvertPrimitive(&elements[i], schema.element_type, &node);
        if (!status.ok()) {
          // Drops the faulty element and those after it: a fault at index 2 of five keeps 0 and 1.
          // A fault in a nested list fails its whole block, so the outer list drops that entire
          // item.
          elements.resize(i);
          break;
        }
      }
      // Rebuilt even if it already was a set, since converting the elements in place may have
      // changed their canonical order. This also runs after a fault, so the shortened value has
      // the right kind when the error is returned.
      if (schema.type == ValueType::kSet) {
        *v = Value::Set(std::move(elements));
      } else if (v->kind() != Value::Kind::kList) {
        *v = Value::List(std::move(elements));
      }
      return status;
    }
    case ValueType::kMap: {
      if (v->is_null() || v->is_unknown()) return Status::Ok();
      if (!v->is_mapping()) return ShapeError(path, "a map", *v);
      // Map keys are free; just the elements are checked against the schema.
      for (auto& [key, element] : v->mutable_attributes()) {
        PathNode node{path, key, kNoIndex};
        Status s = ConvertPrimitive(&element, schema.element_type, &node);
        if (!s.ok()) return s;
      }
      if (v->kind() != Value::Kind::kMap) *v = Value::Map(std::move(v->mutable_attributes()));
      return Status::Ok();
    }
  }
  return Status::Error(PathText(path) + ": unsupported attribute type");
}

// --- Reconciling: the prior state's form of equivalent values ---------------

Value Reconcile(const Schema& schema, const Value& prior, Value next);

void ReconcileBlockItem(const Block& block, const Value& prior_item, Value* item) {
  // Null or unknown items have no attributes to reconcile.
  if (!item->is_mapping()) return;
  for (auto& [name, value] : item->mutable_attributes()) {
    const Schema* schema = block.Find(name);
    if (schema == nullptr) continue;
    const Value* prior = prior_item.is_known() ? prior_item.Find(name) : nullptr;
    value = Reconcile(*schema, prior != nullptr ? *prior : kNullValue, std::move(value));
  }
}

// Whether any hook sits at or below `schema`; spares walking large
// listings that have none.
bool HasHooks(const Schema& schema) {
  if (schema.reconcile) return true;
  if (!schema.is_block()) return false;
  for (const auto& [name, nested] : schema.element_block->attributes()) {
    if (HasHooks(nested)) return true;
  }
  return false;
}

// The attribute's own hook first (it may reorder items), then the nested
// ones, items aligned with the prior items by index.
Value Reconcile(const Schema& schema, const Value& prior, Value next) {
  if (!HasHooks(schema)) return next;
  // Must precede the nested hooks: they pair items by index, so the list has to be in its final
  // order first. The hook may also return the prior value or null, which is why the shape is
  // checked again below.
  if (schema.reconcile) next = schema.reconcile(prior, std::move(next));
  if (!schema.is_block() || !next.is_known() || !next.is_sequence()) return next;
  const Value::Elements& prior_items = prior.elements();
  Value::Elements& items = next.mutable_elements();
  for (size_t i = 0; i < items.size(); ++i) {
    // An item beyond the end of the prior list still has its hooks run, with null as the prior
    // value of each attribute.
    ReconcileBlockItem(*schema.element_block, i < prior_items.size() ? prior_items[i] : kNullValue,
                       &items[i]);
  }
  // Nested hooks may have changed the elements, so the set is rebuilt to restore its canonical
  // order.
  if (next.kind() == Value::Kind::kSet) next = Value::Set(std::move(items));
  return next;
}

}  // namespace

// The empty owner makes a shared_ptr that points at the caller's block without owning it, so both
// constructors can store the schema in the same way.
ResourceData::ResourceData(const Block& schema, Value current, Value prior, LogSink* log)
    : ResourceData(std::shared_ptr<const Block>(std::shared_ptr<const Block>(), &schema),
                   std::move(current), std::move(prior), log) {}

ResourceData::ResourceData(std::shared_ptr<const Block> schema, Value current, Value prior,
                           LogSink* log)
    : schema_(std::move(schema)),
      log_(log),
      current_(std::move(current)),
      prior_(std::move(prior)) {
  // The ID comes from the prior state alone, not from the current values, and taking it over does
  // not count as SetId: IdWasSet stays false.
  if (prior_.kind() == Value::Kind::kObject) {
    const Value* id = prior_.Find("id");
    if (id != nullptr && id->kind() == Value::Kind::kString) id_ = id->string_value();
  }
}

// The pointer leads into this object's own layers: a later Set of the same name can change what it
// shows, and TakeState ends its use.
const Value* ResourceData::Lookup(std::string_view name) const {
  auto it = written_.find(name);
  if (it != written_.end()) return &it->second;
  // Once there are current values their answer is final, even when it is null or nullptr. With
  // prior name "x" and current name null, the result is the null and not "x".
  if (current_.kind() == Value::Kind::kObject) return current_.Find(name);
  if (prior_.kind() == Value::Kind::kObject) return prior_.Find(name);
  return nullptr;
}

Value ResourceData::Get(std::string_view name) const {
  const Schema* schema = schema_->Find(name);
  if (schema == nullptr) return Value();
  const Value* stored = Lookup(name);
  return Shape(stored != nullptr ? *stored : kNullValue, *schema);
}

std::pair<Value, bool> ResourceData::GetOk(std::string_view name) const {
  const Schema* schema = schema_->Find(name);
  if (schema == nullptr) return {Value(), false};
  const Value* stored = Lookup(name);
  Value shaped = Shape(stored != nullptr ? *stored : kNullValue, *schema);
  // Compares the shaped value, so an integer explicitly set to 0 gives {0, false}, just like one
  // left out. Raw and IsNull can tell the two apart.
  bool set = stored != nullptr && stored->is_known() && !(shaped == ZeroValue(*schema));
  return {std::move(shaped), set};
}

// The name is not checked against the schema: one that no layer holds counts as null. An unknown
// value does not.
bool ResourceData::IsNull(std::string_view name) const {
  const Value* stored = Lookup(name);
  return stored == nullptr || stored->is_null();
}

Status ResourceData::Set(std::string_view name, const Value& value) {
  return Set(name, Value(value));
}

Status ResourceData::Set(std::string_view name, Value&& value) {
  const Schema* schema = schema_->Find(name);
  Status status;
  if (schema == nullptr) {
    status = Status::Error(std::string(name) + ": no such attribute");
  } else {
    PathNode path{nullptr, name, kNoIndex};
    // From here on the caller's value is spent, even if the write then fails.
    Value converted = std::move(value);
    status = Convert(&converted, *schema, &path);
    // A fault inside a list still records the elements written before it;
    // a value of the wrong overall shape changes nothing.
    bool partial = !status.ok() &&
                   (schema->type == ValueType::kList || schema->type == ValueType::kSet) &&
                   converted.is_sequence();
    // Hooks see just fully converted values; a partly converted list is recorded without them. The
    // comparison is with the prior state itself, not with an earlier Set in this operation.
    if (status.ok() && prior_.kind() == Value::Kind::kObject) {
      const Value* prior = prior_.Find(name);
      converted = Reconcile(*schema, prior != nullptr ? *prior : kNullValue, std::move(converted));
    }
    // A second Set of the same name replaces the first one entirely; lists are not merged. A
    // partial list is recorded although the caller also gets the error.
    if (status.ok() || partial) written_.insert_or_assign(std::string(name), std::move(converted));
  }
  if (!status.ok() && log_ != nullptr) log_->Write("[ERROR] setting state: " + status.message());
  return status;
}

// The typed reads and Raw go through this check, so a misspelled name throws SchemaMismatch, where
// Get would quietly return null.
const Schema& ResourceData::Checked(std::string_view name) const {
  return typed_read::Check(schema_->Find(name), "", name);
}

std::string ResourceData::String(std::string_view name) const {
  return typed_read::String(Checked(name), Lookup(name), name);
}

int64_t ResourceData::Int(std::string_view name) const {
  return typed_read::Int(Checked(name), Lookup(name), name);
}

bool ResourceData::Bool(std::string_view name) const {
  return typed_read::Bool(Checked(name), Lookup(name), name);
}

const Value& ResourceData::Raw(std::string_view name) const {
  (void)Checked(name);
  const Value* stored = Lookup(name);
  return stored != nullptr ? *stored : kNullValue;
}

bool ResourceData::IsSet(std::string_view name) const {
  return typed_read::IsSet(Checked(name), Lookup(name));
}

// Takes the first item and ignores any others; an empty or unset block gives nullopt.
std::optional<BlockView> ResourceData::Single(std::string_view name) const {
  std::vector<BlockView> items = Blocks(name);
  if (items.empty()) return std::nullopt;
  return std::move(items.front());
}

std::vector<BlockView> ResourceData::Blocks(std::string_view name) const {
  return typed_read::Blocks(Checked(name), Lookup(name), name);
}

std::vector<std::string> ResourceData::Strings(std::string_view name) const {
  return typed_read::Strings(Checked(name), Lookup(name), name);
}

std::map<std::string, std::string> ResourceData::StringMap(std::string_view name) const {
  return typed_read::StringMap(Checked(name), Lookup(name), name);
}

// TakeState clears the prior state, so after it this returns nullopt.
std::optional<BlockView> ResourceData::Prior() const {
  if (prior_.kind() != Value::Kind::kObject) return std::nullopt;
  return BlockView::Nested(schema_, prior_, std::string());
}

void ResourceData::SetId(std::string id) {
  id_ = std::move(id);
  // Set for an empty ID too, so that "gone" can be told from an ID that was never given.
  id_set_ = true;
}

const std::string& ResourceData::Id() const { return id_; }

// Works on a full copy, so this object stays usable; TakeState avoids that cost when the object is
// no longer needed.
Value ResourceData::State() const {
  ResourceData copy = *this;
  return copy.TakeState();
}

Value ResourceData::TakeState() {
  Value state;
  // One layer is the base, with no merging of the two: an attribute the current values hold as
  // null is not filled from the prior state.
  if (current_.kind() == Value::Kind::kObject) {
    state = std::move(current_);
  } else if (prior_.kind() == Value::Kind::kObject) {
    state = std::move(prior_);
  } else {
    state = Value::Object({});
  }
  // Resets the moved-from layers to null, so that later reads do not look into them.
  current_ = Value();
  prior_ = Value();
  Value::Attributes& attrs = state.mutable_attributes();
  // Adds a null for each schema attribute the base lacks and leaves existing entries alone.
  for (const auto& [name, unused] : schema_->attributes()) attrs.try_emplace(name);
  for (auto& [name, value] : written_) attrs.insert_or_assign(name, std::move(value));
  written_.clear();
  // An `id` of another type is the type's own attribute, not the ID's mirror.
  const Schema* id = schema_->Find("id");
  // Comes after the written values, so the ID wins over a Set of `id`. Current {a: 1, b: null},
  // written {b: 2} and ID "7" give {a: 1, b: 2, id: "7"}.
  if (id != nullptr && id->type == ValueType::kString) {
    attrs.insert_or_assign("id", Value::String(id_));
  }
  return state;
}

}  // namespace framework
