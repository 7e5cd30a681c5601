#include "pkg/tf/gateway/json_value.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "pkg/client/json_codec.h"

namespace tf {
namespace {

using framework::Value;

// Builds a Value straight from parser events, without an intermediate tree:
// listings of many thousands of rules pass through here.
class ValueBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  Value Take() { return std::move(root_); }

  bool null() override { return Put(Value::Null()); }
  bool boolean(bool v) override { return Put(Value::Bool(v)); }
  bool number_integer(number_integer_t v) override {
    return Put(Value::Double(static_cast<double>(v)));
  }
  bool number_unsigned(number_unsigned_t v) override {
    return Put(Value::Double(static_cast<double>(v)));
  }
  bool number_float(number_float_t v, const string_t& /*text*/) override {
    return Put(Value::Double(v));
  }
  bool string(string_t& v) override { return Put(Value::String(std::move(v))); }
  bool binary(binary_t& /*v*/) override { return false; }  // not part of JSON text

  // Nesting past the limit stops the parse; the caller's second decoder
  // then reports it in the usual words.
  bool start_object(std::size_t /*elements*/) override {
    if (open_.size() >= static_cast<size_t>(client::kMaxJsonNestingDepth)) return false;
    open_.push_back({Value::Object({}), {}});
    return true;
  }
  bool key(string_t& k) override {
    open_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t /*elements*/) override {
    if (open_.size() >= static_cast<size_t>(client::kMaxJsonNestingDepth)) return false;
    open_.push_back({Value::List({}), {}});
    return true;
  }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Open {
    Value value;
    std::string key;  // the member being read, for objects
  };

  bool Put(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
    } else if (Open& parent = open_.back(); parent.value.kind() == Value::Kind::kList) {
      parent.value.mutable_elements().push_back(std::move(v));
    } else {
      // A repeated member takes the last value, as generic decoders do.
      parent.value.mutable_attributes().insert_or_assign(std::move(parent.key), std::move(v));
    }
    return true;
  }

  bool Close() {
    Value done = std::move(open_.back().value);
    open_.pop_back();
    return Put(std::move(done));
  }

  Value root_;
  std::vector<Open> open_;
};

Value Scalar(const nlohmann::json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::boolean:
      return Value::Bool(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return Value::Double(json.get<double>());
    case nlohmann::json::value_t::string:
      return Value::String(json.get<std::string>());
    default:
      return Value::Null();
  }
}

// Converts without recursion: the tree may nest as deep as the decoder's
// limit allows.
Value FromTree(const nlohmann::json& root) {
  Value out;
  std::vector<std::pair<const nlohmann::json*, Value*>> pending{{&root, &out}};
  while (!pending.empty()) {
    auto [json, target] = pending.back();
    pending.pop_back();
    if (json->is_array()) {
      // Sized first, so that the slots stay where they are.
      *target = Value::List(Value::Elements(json->size()));
      Value::Elements& items = target->mutable_elements();
      for (size_t i = 0; i < items.size(); ++i) pending.emplace_back(&(*json)[i], &items[i]);
    } else if (json->is_object()) {
      *target = Value::Object({});
      Value::Attributes& members = target->mutable_attributes();
      for (const auto& [key, item] : json->items()) {
        pending.emplace_back(&item, &members.emplace(key, Value()).first->second);
      }
    } else {
      *target = Scalar(*json);
    }
  }
  return out;
}

}  // namespace

client::StatusOr<Value> DecodeFirstJsonValue(std::string_view text) {
  ValueBuilder builder;
  if (nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                nlohmann::json::input_format_t::json, /*strict=*/false)) {
    return builder.Take();
  }
  // The fast parser is stricter than the service's peers in places (invalid
  // UTF-8 inside strings, for one) and its messages differ; the client's
  // decoder settles both.
  nlohmann::json tree;
  client::Status decoded = client::FromJson(text, &tree, client::JsonFraming::kFirstValue);
  if (!decoded.ok()) return decoded;
  return FromTree(tree);
}

}  // namespace tf
