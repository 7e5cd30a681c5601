/*
 * Computes the planned state of a resource change, the paths that force a replacement, and the
 * final form of a state. Each part walks the schema and the values side by side, recursing into
 * nested blocks, and reads missing attributes as null. List blocks are paired by index; set blocks
 * have no index and are compared by content. Planning builds new values, while finishing edits the
 * state in place.
 */
#include "framework/sdk/plan.h"

#include <algorithm>
#include <utility>

namespace framework {
namespace {

// Field and the list pairing return references, so a missing value needs an object that outlives
// the call.
const Value kNull;

// A null or unknown object reads as if each attribute were null. The reference points into
// `object` or to kNull, so it must not outlive `object`.
const Value& Field(const Value& object, std::string_view name) {
  if (object.kind() != Value::Kind::kObject) return kNull;
  const Value* v = object.Find(name);
  return v ? *v : kNull;
}

// Null and unknown are not zero: only a known "", 0, false or empty collection is. A value whose
// kind does not fit the schema is not zero either.
bool IsZero(const Value& v, const Schema& schema) {
  if (!v.is_known()) return false;
  switch (schema.type) {
    case ValueType::kString:
      return v.kind() == Value::Kind::kString && v.string_value().empty();
    case ValueType::kInt:
      return v.kind() == Value::Kind::kNumber && v.number_value() == Number();
    case ValueType::kBool:
      return v.kind() == Value::Kind::kBool && !v.bool_value();
    case ValueType::kList:
    case ValueType::kSet:
      return v.is_sequence() && v.elements().empty();
    case ValueType::kMap:
      return v.is_mapping() && v.attributes().empty();
  }
  return false;
}

// --- Defaults --------------------------------------------------------------

Value DefaultsInAttribute(const Value& v, const Schema& schema) {
  // Without a default this returns null again, so the attribute stays unset. Only blocks that are
  // present are descended into; a null block is not created to hold defaults.
  if (v.is_null()) return schema.default_value;
  if (!schema.is_block() || !v.is_known() || !v.is_sequence()) return v;
  Value::Elements out;
  out.reserve(v.elements().size());
  for (const Value& e : v.elements()) out.push_back(ApplyDefaults(e, *schema.element_block));
  return v.kind() == Value::Kind::kSet ? Value::Set(std::move(out)) : Value::List(std::move(out));
}

// --- Normalised comparison of set elements --------------------------------

// Replaces nulls by zero values so that an element planned from the
// configuration can be matched with the element a read wrote back.
Value Normalised(const Value& v, const Block& block);

Value NormalisedAttribute(const Value& v, const Schema& schema) {
  // Null becomes the type's zero value, but unknown stays unknown, since it could turn out to be
  // anything.
  if (!v.is_known()) return v.is_null() ? ZeroValue(schema) : v;
  if (!schema.is_block() || !v.is_sequence()) return v;
  Value::Elements out;
  for (const Value& e : v.elements()) out.push_back(Normalised(e, *schema.element_block));
  return v.kind() == Value::Kind::kSet ? Value::Set(std::move(out)) : Value::List(std::move(out));
}

// Attributes come from the schema, so one that is absent and one that is null normalise alike.
Value Normalised(const Value& v, const Block& block) {
  if (v.kind() != Value::Kind::kObject) return v;
  Value::Attributes out;
  for (const auto& [name, schema] : block.attributes()) {
    out.emplace_hint(out.end(), name, NormalisedAttribute(Field(v, name), schema));
  }
  return Value::Object(std::move(out));
}

// --- Planning ----------------------------------------------------------------

Value PlanObject(const Block& block, const Value& prior, const Value& proposed, const Value& config,
                 bool create);

// Plans one attribute. Nested blocks are planned item by item; computed block lists have no
// item-wise plan and follow the rules for plain attributes at the end.
Value PlanAttribute(const Schema& schema, const Value& prior, const Value& proposed,
                    const Value& config, bool create) {
  if (schema.is_block() && !schema.is_computed_block_list()) {
    // Going from an empty collection to null is not a change, so the empty prior is kept. A prior
    // with items yields the null proposal, which plans their removal.
    if (proposed.is_null() && config.is_null()) return IsZero(prior, schema) ? prior : proposed;
    if (!proposed.is_known() || !proposed.is_sequence()) return proposed;
    const Block& block = *schema.element_block;
    const Value::Elements& items = proposed.elements();
    Value::Elements out;
    out.reserve(items.size());
    if (schema.type == ValueType::kList) {
      const Value::Elements* prior_items =
          prior.is_known() && prior.is_sequence() ? &prior.elements() : nullptr;
      const Value::Elements* config_items =
          config.is_known() && config.is_sequence() ? &config.elements() : nullptr;
      for (size_t i = 0; i < items.size(); ++i) {
        const Value& p = prior_items && i < prior_items->size() ? (*prior_items)[i] : kNull;
        // Where the configuration has no item at this index, the proposed item stands in, so its
        // non-null attributes count as configured.
        const Value& c = config_items && i < config_items->size() ? (*config_items)[i] : items[i];
        // An item beyond the prior list is new even during an update, so its computed attributes
        // become unknown. With one prior and two proposed items, item 1 is planned as a create.
        out.push_back(PlanObject(block, p, items[i], c, create || p.is_null()));
      }
      return Value::List(std::move(out));
    }
    // Set elements have no position to pair them with prior ones; an
    // element equal to a prior one once nulls read as zero values is
    // planned as that prior element.
    for (const Value& item : items) {
      // The item serves as its own configuration here, because a set gives no way to find the
      // matching configured element.
      Value planned = PlanObject(block, kNull, item, item, create);
      // An element that still holds unknowns cannot be matched yet and stays as planned.
      if (prior.is_known() && prior.is_sequence() && planned.IsWhollyKnown()) {
        Value key = Normalised(planned, block);
        for (const Value& p : prior.elements()) {
          if (Normalised(p, block) == key) {
            // Taking the prior element itself avoids a spurious difference: a planned {device
            // "sda", size null} matches a prior {device "sda", size 0} and is planned with size 0.
            planned = p;
            break;
          }
        }
      }
      out.push_back(std::move(planned));
    }
    return Value::Set(std::move(out));
  }
  // The order of these checks matters. An unknown configured value is not null, so it keeps its
  // proposal. The default comes before the zero check: with default 15, prior 0 and no configured
  // value, the plan is 15, not 0.
  if (!config.is_null()) return proposed;
  if (!schema.default_value.is_null()) return schema.default_value;
  if (IsZero(prior, schema)) return prior;
  if (schema.computed) return create ? Value::Unknown() : prior;
  return proposed;
}

Value PlanObject(const Block& block, const Value& prior, const Value& proposed, const Value& config,
                 bool create) {
  // A null or unknown item has no attributes to plan and is passed through.
  if (!proposed.is_known() || proposed.kind() != Value::Kind::kObject) return proposed;
  Value::Attributes out;
  for (const auto& [name, schema] : block.attributes()) {
    out.emplace_hint(out.end(), name,
                     PlanAttribute(schema, Field(prior, name), Field(proposed, name),
                                   Field(config, name), create));
  }
  return Value::Object(std::move(out));
}

// --- Replacement ---------------------------------------------------------------

// Whether `block` marks an attribute at any depth.
bool MarksAny(const Block& block) {
  for (const auto& [name, schema] : block.attributes()) {
    // A mark on the block attribute itself is enough; the search goes deeper only when that is
    // missing.
    if (schema.requires_replace) return true;
    if (schema.is_block() && MarksAny(*schema.element_block)) return true;
  }
  return false;
}

// Whether `item` holds a marked attribute that is not null, at any depth.
bool HoldsMarked(const Block& block, const Value& item) {
  for (const auto& [name, schema] : block.attributes()) {
    const Value& v = Field(item, name);
    if (v.is_null()) continue;
    // An unknown or empty value counts as held, since only null means that the attribute is not
    // there.
    if (schema.requires_replace) return true;
    if (!schema.is_block() || !v.is_known() || !v.is_sequence()) continue;
    for (const Value& e : v.elements()) {
      if (HoldsMarked(*schema.element_block, e)) return true;
    }
  }
  return false;
}

// `item` reduced to its marked attributes, nested blocks that mark any
// reduced likewise.
Value MarkedOnly(const Block& block, const Value& item) {
  // A null or unknown element cannot be reduced and is kept whole, so it still takes part in the
  // comparison.
  if (item.kind() != Value::Kind::kObject) return item;
  Value::Attributes out;
  for (const auto& [name, schema] : block.attributes()) {
    const Value& v = Field(item, name);
    if (schema.requires_replace) {
      out.emplace_hint(out.end(), name, v);
    } else if (schema.is_block() && MarksAny(*schema.element_block)) {
      // An unknown or null nested collection is kept as it is, so that a change to or from it
      // remains visible.
      if (!v.is_known() || !v.is_sequence()) {
        out.emplace_hint(out.end(), name, v);
        continue;
      }
      Value::Elements items;
      for (const Value& e : v.elements()) items.push_back(MarkedOnly(*schema.element_block, e));
      out.emplace_hint(out.end(), name,
                       v.kind() == Value::Kind::kSet ? Value::Set(std::move(items))
                                                     : Value::List(std::move(items)));
    }
  }
  return Value::Object(std::move(out));
}

// The same members, however often each occurs.
bool SameMembers(const Value::Elements& a, const Value::Elements& b) {
  // Counts are ignored because reduction can make elements equal: two volumes on "sda" with sizes
  // 10 and 20 both reduce to {device "sda"}. Checking inclusion both ways catches additions as
  // well as removals.
  auto all_in = [](const Value::Elements& these, const Value::Elements& in) {
    return std::all_of(these.begin(), these.end(), [&](const Value& v) {
      return std::find(in.begin(), in.end(), v) != in.end();
    });
  };
  return all_in(a, b) && all_in(b, a);
}

void CollectReplacePaths(const Block& block, const Value& prior, const Value& planned,
                         AttributePath* path, std::vector<AttributePath>* out);

// Expects `path` to name the block attribute already, and leaves it as it was on return.
void CollectInBlocks(const Schema& schema, const Value& prior, const Value& planned,
                     AttributePath* path, std::vector<AttributePath>* out) {
  if (prior == planned) return;
  const Block& block = *schema.element_block;
  // The items of an unknown collection cannot be compared, so the attribute as a whole is
  // reported.
  if (prior.is_unknown() || planned.is_unknown()) {
    out->push_back(*path);
    return;
  }
  // A null collection holds no items.
  const Value::Elements& before = prior.elements();
  const Value::Elements& after = planned.elements();
  if (schema.type == ValueType::kSet) {
    Value::Elements marked_before;
    Value::Elements marked_after;
    for (const Value& e : before) marked_before.push_back(MarkedOnly(block, e));
    for (const Value& e : after) marked_after.push_back(MarkedOnly(block, e));
    if (!SameMembers(marked_before, marked_after)) out->push_back(*path);
    return;
  }
  const size_t common = std::min(before.size(), after.size());
  for (size_t i = 0; i < common; ++i) {
    // The index is pushed only for the recursive call and popped again, so the next item starts
    // from the same path.
    path->push_back(static_cast<int64_t>(i));
    CollectReplacePaths(block, before[i], after[i], path, out);
    path->pop_back();
  }
  // At most one side has items past the common length. With one item before and two after, common
  // is 1 and the loop looks at after[1]; with equal lengths it does not run.
  const Value::Elements& longer = before.size() > common ? before : after;
  for (size_t i = common; i < longer.size(); ++i) {
    if (HoldsMarked(block, longer[i])) {
      out->push_back(*path);
      // One marked item is enough; going on would report the same path again.
      return;
    }
  }
}

void CollectReplacePaths(const Block& block, const Value& prior, const Value& planned,
                         AttributePath* path, std::vector<AttributePath>* out) {
  for (const auto& [name, schema] : block.attributes()) {
    const Value& before = Field(prior, name);
    const Value& after = Field(planned, name);
    path->push_back(name);
    // A marked attribute is compared as a whole, even if it is a block, so nothing inside it is
    // reported separately.
    if (schema.requires_replace) {
      if (!(before == after)) out->push_back(*path);
    } else if (schema.is_block() && MarksAny(*schema.element_block)) {
      CollectInBlocks(schema, before, after, path, out);
    }
    path->pop_back();
  }
}

// --- Finishing ---------------------------------------------------------------

void NullUnknowns(Value* v) {
  // Works in place and at any depth: an unknown inside a list or map becomes null while its
  // neighbours keep their values.
  if (v->is_unknown()) {
    *v = Value();
    return;
  }
  if (v->is_sequence()) {
    for (Value& e : v->mutable_elements()) NullUnknowns(&e);
  } else if (v->is_mapping()) {
    for (auto& [k, e] : v->mutable_attributes()) NullUnknowns(&e);
  }
}

}  // namespace

Value ApplyDefaults(const Value& config, const Block& block) {
  // Null and unknown are returned unchanged, so defaults do not turn a missing object into a
  // present one.
  if (config.kind() != Value::Kind::kObject) return config;
  Value::Attributes out;
  for (const auto& [name, schema] : block.attributes()) {
    out.emplace_hint(out.end(), name, DefaultsInAttribute(Field(config, name), schema));
  }
  return Value::Object(std::move(out));
}

Value PlanChange(const Block& block, const Value& prior, const Value& proposed,
                 const Value& config) {
  // A null prior is what makes the change a create, and so what makes unconfigured computed
  // attributes unknown.
  return PlanObject(block, prior, proposed, config, prior.is_null());
}

std::vector<AttributePath> RequiresReplacePaths(const Block& block, const Value& prior,
                                                const Value& planned) {
  std::vector<AttributePath> out;
  // A create or destroy has no pair of objects to compare, so the list stays empty.
  if (prior.kind() != Value::Kind::kObject || planned.kind() != Value::Kind::kObject) return out;
  AttributePath path;
  CollectReplacePaths(block, prior, planned, &path, &out);
  return out;
}

void FinishState(Value* state, const Block& block, bool null_unknowns) {
  if (state->is_unknown() && null_unknowns) *state = Value();
  if (state->kind() != Value::Kind::kObject) return;
  Value::Attributes& attrs = state->mutable_attributes();
  for (const auto& [name, schema] : block.attributes()) {
    // Indexing inserts a null for an attribute the state lacks, so the finished object has an
    // entry for each attribute of the schema.
    Value& v = attrs[name];
    // This has to come before the null check below, so that an unknown block collection ends up
    // empty and not null.
    if (null_unknowns && v.is_unknown()) v = Value();
    if (schema.is_block() && !schema.is_computed_block_list()) {
      if (v.is_null()) {
        v = schema.type == ValueType::kSet ? Value::Set({}) : Value::List({});
        continue;
      }
      if (!v.is_sequence()) continue;
      for (Value& e : v.mutable_elements()) FinishState(&e, *schema.element_block, null_unknowns);
    } else if (null_unknowns) {
      // Plain attributes and computed block lists may hold unknowns deep inside, but a null here
      // stays null.
      NullUnknowns(&v);
    }
  }
}

}  // namespace framework
