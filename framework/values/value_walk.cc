/*
 * Walks a value tree depth first with a vector holding one frame per open collection, so depth
 * costs heap memory instead of call stack.
 */
#include "framework/values/value_walk.h"

#include <vector>

namespace framework {

void WalkValue(const Value& root, ValueVisitor& visitor) {
  struct Frame {
    const Value* value;
    std::size_t index;
    Value::Attributes::const_iterator next;  // for maps and objects
  };
  std::vector<Frame> open;
  auto enter = [&](const Value& value) {
    if (value.is_sequence() || value.is_mapping()) {
      visitor.Open(value);
      // For a sequence, attributes() is the shared empty map, so `next` is a valid iterator that
      // goes unused.
      open.push_back({&value, 0, value.attributes().begin()});
    } else {
      visitor.Leaf(value);
    }
  };
  enter(root);
  while (!open.empty()) {
    // `frame` is not used after enter(), which may grow `open`.
    Frame& frame = open.back();
    const Value& parent = *frame.value;
    if (parent.is_sequence()) {
      if (frame.index == parent.elements().size()) {
        visitor.Close(parent);
        open.pop_back();
        continue;
      }
      // Advanced before entering the child, so the parent resumes at the following element once
      // the child's frame is popped.
      const std::size_t index = frame.index++;
      visitor.Item(parent, index, nullptr);
      enter(parent.elements()[index]);
    } else {
      if (frame.next == parent.attributes().end()) {
        visitor.Close(parent);
        open.pop_back();
        continue;
      }
      const auto item = frame.next++;
      visitor.Item(parent, frame.index++, &item->first);
      enter(item->second);
    }
  }
}

}  // namespace framework
