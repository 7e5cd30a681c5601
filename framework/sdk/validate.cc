/*
 * Checks a configuration by walking the schema and the value side by side, collecting errors
 * instead of stopping at the first. Validator::Block visits the attributes of one block and
 * Attribute calls it again for each nested block item, so the two recurse together. They share one
 * path, which each extends before descending and shortens afterwards, so that errors point at the
 * right place. At-least-one-of groups are the exception to the local walk: their paths are
 * resolved from the root of the configuration.
 */
#include "framework/sdk/validate.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace framework {
namespace {

// Splits "filter.0.resource_id" into steps; all-digit parts are indices.
AttributePath ParsePath(const std::string& dotted) {
  AttributePath path;
  size_t start = 0;
  // The bound is inclusive so that a trailing dot, or an empty string, still yields a final empty
  // name. For the 20 characters of "filter.0.resource_id" start takes the values 0, 7, 9 and then
  // 21, which ends the loop.
  while (start <= dotted.size()) {
    size_t end = dotted.find('.', start);
    if (end == std::string::npos) end = dotted.size();
    std::string part = dotted.substr(start, end - start);
    bool digits = !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
    // At most 17 digits are converted, which fits int64_t, so std::stoll cannot throw; longer
    // digit strings stay names.
    if (digits && part.size() < 18) {
      path.emplace_back(static_cast<int64_t>(std::stoll(part)));
    } else {
      path.emplace_back(std::move(part));
    }
    start = end + 1;
  }
  return path;
}

// Whether the value at `path` below `root` counts as set: present, and for
// a known collection not empty. Unknown counts as set.
bool IsSetAt(const Value& root, const AttributePath& path) {
  const Value* v = &root;
  for (const PathStep& step : path) {
    // Must come before the kind checks: what lies below an unknown value may still turn out to be
    // set, so it is not reported as missing.
    if (v->is_unknown()) return true;
    if (const auto* name = std::get_if<std::string>(&step)) {
      if (!v->is_mapping()) return false;
      v = v->Find(*name);
    } else {
      int64_t index = std::get<int64_t>(step);
      // The sign is tested before the cast, which would turn a negative index into a huge one.
      if (!v->is_sequence() || index < 0 || static_cast<size_t>(index) >= v->elements().size()) {
        return false;
      }
      v = &v->elements()[static_cast<size_t>(index)];
    }
    if (v == nullptr) return false;
  }
  if (v->is_null()) return false;
  if (v->is_unknown()) return true;
  if (v->is_sequence()) return !v->elements().empty();
  // Only maps count as unset when empty; an object that is present counts as set.
  if (v->is_mapping() && v->kind() == Value::Kind::kMap) return !v->attributes().empty();
  return true;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Holds a reference to the configuration, which therefore has to outlive the validator.
class Validator {
 public:
  explicit Validator(const Value& root) : root_(root) {}

  void Block(const framework::Block& block, const Value& object, AttributePath* path) {
    std::set<std::vector<std::string>> groups_checked;
    for (const auto& [name, schema] : block.attributes()) {
      const Value* found = object.is_known() && object.is_mapping() ? object.Find(name) : nullptr;
      // A missing attribute is checked as null, so required attributes are reported for a null
      // configuration too.
      const Value& v = found ? *found : kNull;
      path->emplace_back(name);
      Attribute(schema, v, path);
      // Sorting a copy makes {"b", "a"} and {"a", "b"} the same group, so a group declared on
      // several of its members gives one error per block. The message keeps the order of the first
      // member visited.
      std::vector<std::string> group = schema.at_least_one_of;
      std::sort(group.begin(), group.end());
      if (!group.empty() && groups_checked.insert(std::move(group)).second) {
        AtLeastOneOf(schema.at_least_one_of, *path);
      }
      path->pop_back();
    }
  }

  Diagnostics Take() { return std::move(diags_); }

 private:
  void Attribute(const Schema& schema, const Value& v, AttributePath* path) {
    const std::string name = PathToString(*path);
    // Applies to attributes that are computed and neither optional nor required. An unknown value
    // is refused as well, since it is not null.
    if (schema.computed && !schema.optional && !schema.required && !v.is_null()) {
      diags_.AddError(
          "Value for unconfigurable attribute",
          "The attribute " + Quoted(name) + " is set by the provider and cannot be configured.",
          *path);
      return;
    }
    if (!schema.is_block()) {
      if (schema.required && v.is_null()) {
        diags_.AddError("Missing required argument",
                        "The argument " + Quoted(name) + " is required, but no value was given.",
                        *path);
      }
      return;
    }
    // The number of blocks in an unknown value cannot be counted yet, so the limits are skipped.
    // Null goes on with a count of 0 and can still fail the minimum.
    if (!v.is_known() && !v.is_null()) return;
    size_t count = v.is_sequence() ? v.elements().size() : 0;
    int64_t min_items = schema.min_items;
    // Required raises a minimum of 0 to 1 but leaves a larger one, such as 3, as it is.
    if (schema.required && min_items < 1) min_items = 1;
    if (static_cast<int64_t>(count) < min_items) {
      diags_.AddError(min_items == 1 ? "Missing required block" : "Insufficient blocks",
                      "At least " + std::to_string(min_items) + " " + Quoted(name) +
                          " block(s) are required, but " + std::to_string(count) + " were given.",
                      *path);
    }
    // A max_items of 0 means no upper limit.
    if (schema.max_items > 0 && static_cast<int64_t>(count) > schema.max_items) {
      diags_.AddError("Too many blocks",
                      "No more than " + std::to_string(schema.max_items) + " " + Quoted(name) +
                          " block(s) are allowed, but " + std::to_string(count) + " were given.",
                      *path);
    }
    for (size_t i = 0; i < count; ++i) {
      path->emplace_back(static_cast<int64_t>(i));
      Block(*schema.element_block, v.elements()[i], path);
      path->pop_back();
    }
  }

  void AtLeastOneOf(const std::vector<std::string>& paths, const AttributePath& where) {
    for (const std::string& p : paths) {
      if (IsSetAt(root_, ParsePath(p))) return;
    }
    std::string list;
    for (const std::string& p : paths) {
      if (!list.empty()) list += ", ";
      list += Quoted(p);
    }
    diags_.AddError("Missing one of several arguments", "At least one of " + list + " must be set.",
                    where);
  }

  // Static, so that the reference taken in Block refers to a lasting object.
  static inline const Value kNull;
  const Value& root_;
  Diagnostics diags_;
};

}  // namespace

Diagnostics ValidateConfig(const Block& block, const Value& config) {
  Validator validator(config);
  AttributePath path;
  validator.Block(block, config, &path);
  return validator.Take();
}

bool IsWhollyKnownAt(const Value& root, const AttributePath& path) {
  const Value* v = &root;
  for (const PathStep& step : path) {
    // Here an unknown value on the way gives false, whereas IsSetAt answers true for the same
    // situation.
    if (v->is_unknown()) return false;
    if (const auto* name = std::get_if<std::string>(&step)) {
      v = v->is_mapping() ? v->Find(*name) : nullptr;
    } else {
      int64_t index = std::get<int64_t>(step);
      v = v->is_sequence() && index >= 0 && static_cast<size_t>(index) < v->elements().size()
              ? &v->elements()[static_cast<size_t>(index)]
              : nullptr;
    }
    if (v == nullptr) return true;
  }
  return v->IsWhollyKnown();
}

}  // namespace framework
