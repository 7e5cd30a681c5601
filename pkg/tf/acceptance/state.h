// Terraform's state as `terraform show -json` prints it, looked up the way
// acceptance tests ask about it: by resource address and by flat attribute
// path, in the notation of HashiCorp's SDK tests ("name", "tags.%",
// "tags.env", "rule.#", "rule.0.port"), and the checks built on that.
//
// Thread-safety: immutable after Parse; checks are pure functions.
#ifndef PKG_TF_ACCEPTANCE_STATE_H_
#define PKG_TF_ACCEPTANCE_STATE_H_

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace tf::acceptance {

class State {
 public:
  // `show_json` is the output of `terraform show -json` (an empty state has
  // no "values" member).
  static base::StatusOr<State> Parse(std::string_view show_json);

  // Addresses of every resource instance, managed ("qz_x.y", "qz_x.y[0]",
  // "module.m.qz_x.y") and data ("data.qz_x.y"), in the state's order.
  std::vector<std::string> Addresses() const;
  // Only the managed ones: what a destroy must leave none of.
  std::vector<std::string> ManagedAddresses() const;

  // The flattened attributes of one resource instance: path -> text
  // (strings as they are, numbers and booleans in JSON form, "#" / "%" the
  // count of a list / map); null attributes are absent. nullopt when the
  // state has no such instance.
  std::optional<std::map<std::string, std::string>> Attributes(std::string_view address) const;

  // A root module output in the same text form (non-primitive values as
  // compact JSON); nullopt when absent.
  std::optional<std::string> Output(std::string_view name) const;

  // The whole document, for checks that need more.
  const nlohmann::json& document() const { return json_; }

 private:
  nlohmann::json json_;
  std::vector<const nlohmann::json*> resources_;  // into json_
  explicit State(nlohmann::json json);
};

// `value` flattened into `out` under `prefix` as State::Attributes does.
void FlattenAttributes(const nlohmann::json& value, const std::string& prefix,
                       std::map<std::string, std::string>* out);

// A check on the state after a step's apply; an error fails the step with
// its text.
using StateCheck = std::function<base::Status(const State&)>;

// The attribute has exactly this text.
StateCheck CheckAttr(std::string address, std::string path, std::string expected);
// The attribute is present (not null).
StateCheck CheckAttrSet(std::string address, std::string path);
// The attribute is absent (null, or no such path).
StateCheck CheckNoAttr(std::string address, std::string path);
// The attribute's text matches the ECMAScript regular expression (whole).
StateCheck CheckAttrMatches(std::string address, std::string path, std::string pattern);
// The root module output has exactly this text.
StateCheck CheckOutput(std::string name, std::string expected);
// Two instances hold the same attributes with the same texts (such as a
// resource and a data source that reads the same object), but for the
// top-level attributes named in `only_in_first`, which `first` may hold and
// `second` must not. The error lists every path that differs.
StateCheck CheckSameAttributes(std::string first, std::string second,
                               std::set<std::string> only_in_first = {});

}  // namespace tf::acceptance

#endif  // PKG_TF_ACCEPTANCE_STATE_H_
