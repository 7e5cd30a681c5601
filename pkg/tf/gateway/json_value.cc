#include "pkg/tf/gateway/json_value.h"

#include <string>
#include <utility>
#include <vector>

#include "pkg/client/json_codec.h"

namespace tf {
namespace {

using framework::Value;

// Builds a Value straight from the decoder's parts, without an intermediate
// tree: listings of many thousands of rules pass through here. Nesting is
// bounded by the decoder, and the open values are kept here rather than on
// the call stack.
class ValueBuilder final : public client::JsonEvents {
 public:
  Value Take() { return std::move(root_); }

  void Null() override { Put(Value::Null()); }
  void Bool(bool value) override { Put(Value::Bool(value)); }
  void Number(double value) override { Put(Value::Double(value)); }
  void String(std::string value) override { Put(Value::String(std::move(value))); }
  void BeginObject() override { open_.push_back({Value::Object({}), {}}); }
  void Key(std::string_view key) override { open_.back().key.assign(key); }
  void EndObject() override { Close(); }
  void BeginArray() override { open_.push_back({Value::List({}), {}}); }
  void EndArray() override { Close(); }

 private:
  struct Open {
    Value value;
    std::string key;  // the member being read, for objects
  };

  void Put(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
    } else if (Open& parent = open_.back(); parent.value.kind() == Value::Kind::kList) {
      parent.value.mutable_elements().push_back(std::move(v));
    } else {
      // A repeated member takes the last value, as generic decoders do.
      parent.value.mutable_attributes().insert_or_assign(std::move(parent.key), std::move(v));
    }
  }

  void Close() {
    Value done = std::move(open_.back().value);
    open_.pop_back();
    Put(std::move(done));
  }

  Value root_;
  std::vector<Open> open_;
};

}  // namespace

client::StatusOr<Value> DecodeFirstJsonValue(std::string_view text) {
  ValueBuilder builder;
  client::Status decoded =
      client::DecodeJsonEvents(text, client::JsonFraming::kFirstValue, &builder);
  if (!decoded.ok()) return decoded;
  return builder.Take();
}

}  // namespace tf
