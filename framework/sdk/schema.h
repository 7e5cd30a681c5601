// Schema and Block: how a provider declares the attributes of its provider
// block, resource types and data sources.
//
// A Block is a sorted map from attribute name to Schema. A Schema describes
// one attribute: a primitive (string, integer, boolean), a list, set or map
// of strings, or a list or set of nested blocks (a single nested block is a
// list with max_items 1).
//
// Declaring a block reads like this:
//
//   Block{
//       {"name", Schema::String().Required()},
//       {"idle_time_mins", Schema::Int().Optional().Default(Value::Int(15))},
//       {"instance_types", Schema::SetOf(ValueType::kString).Required()},
//       {"filter", Schema::SingleBlock(Block{
//           {"resource_id", Schema::String().Optional().AtLeastOneOf(
//               {"filter.0.resource_id", "filter.0.tag"})},
//       }).Optional()},
//       {"tag", Schema::ListOfBlocks(tag).Optional().Reconcile(KeepPriorOrder("key"))},
//       {"org_id", Schema::Int().Required().RequiresReplace()},
//   }
//
// Thread-safety: immutable once built; share freely between threads.
#ifndef FRAMEWORK_SDK_SCHEMA_H_
#define FRAMEWORK_SDK_SCHEMA_H_

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/sdk/reconcile.h"
#include "framework/values/type.h"
#include "framework/values/value.h"

namespace framework {

// The value type of an attribute. Integers travel to Terraform as "number".
enum class ValueType : uint8_t { kString, kInt, kBool, kList, kSet, kMap };

class Block;

struct Schema {
  ValueType type = ValueType::kString;
  bool required = false;
  bool optional = false;
  bool computed = false;
  // Null means "no default". Applied to attributes absent from the
  // configuration, also inside nested blocks.
  Value default_value;
  // What the attribute or nested block means, for users: shown by editors
  // and `terraform providers schema`, and the source of the generated
  // reference sections of the docs. Markdown (plain text is Markdown too).
  std::string description;
  // Terraform hides the value in plans and output.
  bool sensitive = false;
  // Attribute paths in dotted form ("filter.0.resource_id", "aws"); when the
  // enclosing block is present, at least one of them must be set.
  std::vector<std::string> at_least_one_of;
  // Item limits of a list or set of blocks; max_items 0 means unlimited.
  int64_t min_items = 0;
  int64_t max_items = 0;
  // Element type of a list, set or map of primitives (kString, kInt, kBool).
  ValueType element_type = ValueType::kString;
  // Non-null for a list or set of nested blocks.
  std::shared_ptr<const Block> element_block;
  // Decides what ResourceData::Set stores when there is a prior state (see
  // framework/sdk/reconcile.h); empty stores the written value as it is.
  ReconcileFunc reconcile;
  // A change of the value cannot be made to the live object: the plan asks
  // Terraform to destroy it and create it anew (RequiresReplacePaths,
  // framework/sdk/plan.h). Allowed on attributes of nested blocks too.
  bool requires_replace = false;

  // Starting points.
  static Schema String();
  static Schema Int();
  static Schema Bool();
  static Schema ListOf(ValueType element);
  static Schema SetOf(ValueType element);
  static Schema MapOf(ValueType element);
  static Schema ListOfBlocks(Block block);
  static Schema SetOfBlocks(Block block);
  // A list of blocks with at most one item.
  static Schema SingleBlock(Block block);

  // Chainable modifiers; each returns *this. On a temporary (a chain that
  // starts at String() and the like) they return it as one, so the chain's
  // result is moved where it goes rather than copied, description and all.
  Schema& Required() &;
  Schema& Optional() &;
  Schema& Computed() &;
  Schema& Default(Value value) &;
  Schema& Description(std::string text) &;
  Schema& Sensitive() &;
  Schema& AtLeastOneOf(std::vector<std::string> paths) &;
  Schema& MinItems(int64_t n) &;
  Schema& MaxItems(int64_t n) &;
  Schema& Reconcile(ReconcileFunc hook) &;
  Schema& RequiresReplace() &;
  Schema&& Required() && { return std::move(Required()); }
  Schema&& Optional() && { return std::move(Optional()); }
  Schema&& Computed() && { return std::move(Computed()); }
  Schema&& Default(Value value) && { return std::move(Default(std::move(value))); }
  Schema&& Description(std::string text) && { return std::move(Description(std::move(text))); }
  Schema&& Sensitive() && { return std::move(Sensitive()); }
  Schema&& AtLeastOneOf(std::vector<std::string> paths) && {
    return std::move(AtLeastOneOf(std::move(paths)));
  }
  Schema&& MinItems(int64_t n) && { return std::move(MinItems(n)); }
  Schema&& MaxItems(int64_t n) && { return std::move(MaxItems(n)); }
  Schema&& Reconcile(ReconcileFunc hook) && { return std::move(Reconcile(std::move(hook))); }
  Schema&& RequiresReplace() && { return std::move(RequiresReplace()); }

  bool is_block() const { return element_block != nullptr; }
  // A list of blocks that only the provider writes: sent to Terraform as an
  // attribute of type list of objects rather than as a nested block type.
  bool is_computed_block_list() const { return is_block() && computed && !optional && !required; }

  // The Terraform type of this attribute's values.
  Type ImpliedType() const;
};

class Block {
 public:
  using Attributes = std::map<std::string, Schema, std::less<>>;

  // One attribute of a Block's initializer list. The elements of an
  // initializer list are const, so the Block could only copy them; these
  // let it take their name and Schema over instead.
  struct Entry {
    Entry(std::string name, Schema&& schema) : name(std::move(name)), schema(std::move(schema)) {}
    Entry(std::string name, const Schema& schema) : name(std::move(name)), schema(schema) {}
    mutable std::string name;
    mutable Schema schema;
  };

  Block() = default;
  // Of two entries with the same name, the first counts.
  Block(std::initializer_list<Entry> attributes);
  explicit Block(Attributes attributes) : attributes_(std::move(attributes)) {}

  const Attributes& attributes() const { return attributes_; }
  // nullptr when the block has no such attribute.
  const Schema* Find(std::string_view name) const;
  // Adds or replaces an attribute.
  void Add(std::string name, Schema schema);
  // Drops an attribute, if the block has one of that name.
  void Remove(std::string_view name);

  // The object type of a value of this block: nested blocks become lists
  // (or sets) of objects.
  Type ImpliedType() const;

 private:
  Attributes attributes_;
};

// `block` plus the string attribute `id` (optional and computed) that the
// framework adds to every resource type and data source; a block that
// declares its own `id` keeps it.
Block WithIdAttribute(const Block& block);

// `block` with every attribute and nested block, at every depth, computed
// only: no required or optional flag, default, AtLeastOneOf group, item
// limits or reconcile hook; types, descriptions and sensitivity stay. For a
// data source that reads back what a resource type manages, with the same
// names and shapes (its nested blocks reach Terraform as lists of objects).
Block ComputedOnly(const Block& block);

// The zero value of an attribute: "" / 0 / false / empty list, set or map.
Value ZeroValue(const Schema& schema);

}  // namespace framework

#endif  // FRAMEWORK_SDK_SCHEMA_H_
