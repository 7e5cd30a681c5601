// WalkValue: a depth-first, in-order walk over a value tree that keeps its
// own stack instead of recursing, for printers of values whose depth only
// their input bounds (a decoded service answer may nest thousands deep).
//
// Thread-safety: walks a const value; safe wherever reading it is.
#ifndef FRAMEWORK_VALUES_VALUE_WALK_H_
#define FRAMEWORK_VALUES_VALUE_WALK_H_

#include <cstddef>
#include <string>

#include "framework/values/value.h"

namespace framework {

class ValueVisitor {
 public:
  virtual ~ValueVisitor() = default;
  // A value that holds no others: null, unknown, bool, number or string.
  virtual void Leaf(const Value& value) = 0;
  // A list, set, tuple, map or object, before and after its contents.
  virtual void Open(const Value& value) = 0;
  virtual void Close(const Value& value) = 0;
  // Before the `index`th element of `parent`; `key` is the attribute's or
  // entry's key for maps and objects, null for sequences.
  virtual void Item(const Value& parent, std::size_t index, const std::string* key) = 0;
};

// Calls `visitor` for `root` and everything in it, in order: Open, then
// Item and the item's own calls for each element, then Close.
void WalkValue(const Value& root, ValueVisitor& visitor);

}  // namespace framework

#endif  // FRAMEWORK_VALUES_VALUE_WALK_H_
