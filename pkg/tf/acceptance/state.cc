/*
 * Turns the JSON of `terraform show -json` into a list of resource instances and compares their
 * attributes as flat path-to-text maps. State::Parse checks the document, and the constructor
 * walks the module tree once and keeps pointers to the resources it finds. Attributes flattens one
 * instance on each call. The Check functions return closures that do their lookups only when a
 * state is passed in, most of them through Lookup, which keeps a missing resource apart from a
 * missing attribute.
 */
#include "pkg/tf/acceptance/state.h"

#include <regex>
#include <utility>

namespace tf::acceptance {
namespace {

using nlohmann::json;

// Depth first: a module's own resources come before those of its child modules. The pointers lead
// into `module`, so the document must outlive them and stay unmodified.
void CollectResources(const json& module, std::vector<const json*>* out) {
  if (!module.is_object()) return;
  if (auto it = module.find("resources"); it != module.end() && it->is_array()) {
    for (const json& resource : *it) out->push_back(&resource);
  }
  if (auto it = module.find("child_modules"); it != module.end() && it->is_array()) {
    for (const json& child : *it) CollectResources(child, out);
  }
}

// Strings lose their JSON quotes and everything else is dumped compactly, so the string "80" and
// the number 80 both become 80 and a check cannot tell them apart.
std::string Text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// The quotes keep an empty string ("") distinct from an absent value in failure messages.
std::string Quoted(const std::optional<std::string>& text) {
  return text ? "\"" + *text + "\"" : "absent";
}

// Looks up one attribute, or explains why the resource is missing.
base::StatusOr<std::optional<std::string>> Lookup(const State& state, const std::string& address,
                                                  const std::string& path) {
  // There are two kinds of "not found": an unknown address is an error that lists the known ones,
  // while an unknown path is a successful, empty optional. CheckNoAttr relies on this to pass for
  // a null attribute yet fail for a mistyped address.
  auto attributes = state.Attributes(address);
  if (!attributes) {
    std::string known;
    for (const std::string& a : state.Addresses()) known += (known.empty() ? "" : ", ") + a;
    return base::Status::Error("the state has no " + address +
                               " (it has: " + (known.empty() ? "nothing" : known) + ")");
  }
  auto it = attributes->find(path);
  if (it == attributes->end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

}  // namespace

// The pointers must be taken from json_, after the move, not from `document`. They lead to
// elements in json_'s heap storage, which a move of the State hands over intact. An empty state
// has no "values" and leaves the list empty.
State::State(json document) : json_(std::move(document)) {
  if (auto values = json_.find("values"); values != json_.end() && values->is_object()) {
    if (auto root = values->find("root_module"); root != values->end()) {
      CollectResources(*root, &resources_);
    }
  }
}

base::StatusOr<State> State::Parse(std::string_view show_json) {
  // With exceptions off, malformed text yields a discarded value, which is not an object, so the
  // test below catches both bad JSON and JSON of another type.
  json document = json::parse(show_json, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) {
    return base::Status::Error("`terraform show -json` printed no JSON object: " +
                               std::string(show_json.substr(0, 200)));
  }
  return State(std::move(document));
}

std::vector<std::string> State::Addresses() const {
  std::vector<std::string> out;
  for (const json* resource : resources_) out.push_back(resource->value("address", ""));
  return out;
}

std::vector<std::string> State::ManagedAddresses() const {
  std::vector<std::string> out;
  for (const json* resource : resources_) {
    if (resource->value("mode", "") == "managed") out.push_back(resource->value("address", ""));
  }
  return out;
}

// For example, {"rule": [{"port": 80}], "tags": {"env": "x"}} gives rule.# = 1, rule.0.port = 80,
// tags.% = 1 and tags.env = x. A list or map has no entry under its bare name, and an empty one
// still gets its count of 0. Nulls inside are counted but get no entry.
void FlattenAttributes(const json& value, const std::string& prefix,
                       std::map<std::string, std::string>* out) {
  std::string dot = prefix.empty() ? "" : prefix + ".";
  if (value.is_array()) {
    (*out)[dot + "#"] = std::to_string(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
      const json& item = value[i];
      if (item.is_object()) {
        // Block items and objects in lists are addressed by their members.
        for (const auto& [name, member] : item.items()) {
          // Recursing into the members rather than the item keeps a "%" count from being added for
          // each block, so there is no rule.0.%.
          FlattenAttributes(member, dot + std::to_string(i) + "." + name, out);
        }
      } else {
        FlattenAttributes(item, dot + std::to_string(i), out);
      }
    }
  } else if (value.is_object()) {
    // The root object has no prefix and gets no count; otherwise every resource would carry a
    // stray "%" entry.
    if (!prefix.empty()) (*out)[dot + "%"] = std::to_string(value.size());
    for (const auto& [name, member] : value.items()) FlattenAttributes(member, dot + name, out);
  } else if (!value.is_null()) {
    (*out)[prefix] = Text(value);
  }
}

std::optional<std::map<std::string, std::string>> State::Attributes(
    std::string_view address) const {
  for (const json* resource : resources_) {
    if (resource->value("address", "") != address) continue;
    std::map<std::string, std::string> out;
    if (auto values = resource->find("values"); values != resource->end()) {
      FlattenAttributes(*values, "", &out);
    }
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> State::Output(std::string_view name) const {
  auto values = json_.find("values");
  if (values == json_.end() || !values->is_object()) return std::nullopt;
  auto outputs = values->find("outputs");
  if (outputs == values->end() || !outputs->is_object()) return std::nullopt;
  auto output = outputs->find(std::string(name));
  // An output whose value is null is reported just like one that does not exist.
  if (output == outputs->end() || !output->contains("value") || (*output)["value"].is_null()) {
    return std::nullopt;
  }
  return Text((*output)["value"]);
}

StateCheck CheckAttr(std::string address, std::string path, std::string expected) {
  return [=](const State& state) -> base::Status {
    auto got = Lookup(state, address, path);
    if (!got.ok()) return got.status();
    // An absent attribute differs from every text, so expecting "" does not accept null.
    if (*got == expected) return base::Status::Ok();
    return base::Status::Error(address + " " + path + ": expected \"" + expected + "\", got " +
                               Quoted(*got));
  };
}

StateCheck CheckAttrSet(std::string address, std::string path) {
  return [=](const State& state) -> base::Status {
    auto got = Lookup(state, address, path);
    if (!got.ok()) return got.status();
    if (got->has_value()) return base::Status::Ok();
    return base::Status::Error(address + " " + path + ": expected a value, got none");
  };
}

StateCheck CheckNoAttr(std::string address, std::string path) {
  return [=](const State& state) -> base::Status {
    auto got = Lookup(state, address, path);
    if (!got.ok()) return got.status();
    if (!got->has_value()) return base::Status::Ok();
    return base::Status::Error(address + " " + path + ": expected none, got " + Quoted(*got));
  };
}

StateCheck CheckAttrMatches(std::string address, std::string path, std::string pattern) {
  // Compiled once, when the check is built, so a malformed pattern throws std::regex_error there
  // and not during a step.
  std::regex re(pattern);
  return [=](const State& state) -> base::Status {
    auto got = Lookup(state, address, path);
    if (!got.ok()) return got.status();
    if (got->has_value() && std::regex_match(**got, re)) return base::Status::Ok();
    return base::Status::Error(address + " " + path + ": expected a match of /" + pattern +
                               "/, got " + Quoted(*got));
  };
}

StateCheck CheckOutput(std::string name, std::string expected) {
  return [=](const State& state) -> base::Status {
    std::optional<std::string> got = state.Output(name);
    if (got == expected) return base::Status::Ok();
    return base::Status::Error("output " + name + ": expected \"" + expected + "\", got " +
                               Quoted(got));
  };
}

StateCheck CheckSameAttributes(std::string first, std::string second,
                               std::set<std::string> only_in_first) {
  return [=](const State& state) -> base::Status {
    auto a = state.Attributes(first);
    auto b = state.Attributes(second);
    if (!a || !b) {
      // Called only for its error, which names the missing instance and lists the known ones; if
      // both are missing, `first` is reported.
      auto missing = Lookup(state, a ? second : first, "id");
      return missing.ok() ? base::Status::Error("no " + (a ? second : first)) : missing.status();
    }
    // placement.0.region becomes placement, and a path without a dot stays whole, so one name in
    // `only_in_first` covers all the entries beneath it.
    auto top_level = [](const std::string& path) { return path.substr(0, path.find('.')); };
    std::string differences;
    auto differ = [&](const std::string& path, const std::optional<std::string>& in_first,
                      const std::optional<std::string>& in_second) {
      differences += "\n  " + path + ": " + Quoted(in_first) + " in " + first + ", " +
                     Quoted(in_second) + " in " + second;
    };
    for (const auto& [path, text] : *a) {
      if (only_in_first.count(top_level(path))) continue;
      auto other = b->find(path);
      if (other == b->end()) {
        differ(path, text, std::nullopt);
      } else if (other->second != text) {
        differ(path, text, other->second);
      }
    }
    // The first pass has already compared the shared paths, so this one adds only what `second`
    // alone holds, plus any excluded attribute that it holds at all, even with an equal text.
    for (const auto& [path, text] : *b) {
      if (only_in_first.count(top_level(path))) {
        differences +=
            "\n  " + path + ": " + Quoted(text) + " in " + second + ", which must not hold it";
      } else if (!a->count(path)) {
        differ(path, std::nullopt, text);
      }
    }
    if (differences.empty()) return base::Status::Ok();
    return base::Status::Error(first + " and " + second + " differ:" + differences);
  };
}

}  // namespace tf::acceptance
