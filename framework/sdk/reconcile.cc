/*
 * Builds two reconcile hooks as closures over the caller's predicate or key name. The closures
 * keep nothing between calls: each takes the prior and the next value and returns the one to
 * store, so one hook can serve many attributes.
 */
#include "framework/sdk/reconcile.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {

ReconcileFunc KeepPriorWhen(std::function<bool(const Value& prior, const Value& next)> equivalent) {
  return [equivalent = std::move(equivalent)](const Value& prior, Value next) {
    return equivalent(prior, next) ? prior : next;
  };
}

ReconcileFunc KeepPriorOrder(std::string key) {
  return [key = std::move(key)](const Value& prior, Value next) {
    if (next.kind() != Value::Kind::kList) return next;
    auto key_of = [&key](const Value& item) -> std::string_view {
      const Value* k = item.Find(key);
      return k != nullptr ? std::string_view(k->string_value()) : std::string_view();
    };
    // The first prior position of each key; a key seen twice keeps its first.
    std::map<std::string_view, size_t, std::less<>> prior_rank;
    for (const Value& item : prior.elements()) {
      // Keys b, b, a get ranks 0 and 1. The views point into prior, which the sort does not move,
      // so they stay valid throughout.
      prior_rank.try_emplace(key_of(item), prior_rank.size());
    }
    Value::Elements& items = next.mutable_elements();
    std::stable_sort(items.begin(), items.end(), [&](const Value& a, const Value& b) {
      auto ra = prior_rank.find(key_of(a));
      auto rb = prior_rank.find(key_of(b));
      const bool a_known = ra != prior_rank.end();
      const bool b_known = rb != prior_rank.end();
      // Known keys go first: prior m with next z, m, c gives m, c, z.
      if (a_known != b_known) return a_known;
      if (a_known) return ra->second < rb->second;
      return key_of(a) < key_of(b);
    });
    return next;
  };
}

}  // namespace framework
