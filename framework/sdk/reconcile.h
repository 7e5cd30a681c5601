// Reconcile hooks: how a read keeps the prior state's form of a value that
// the service returns in another, equivalent form (tags in another order, a
// default written back, a trimmed text), so that the next plan shows no
// change. A hook is declared on the attribute, at any depth:
//
//   {"tag", Schema::ListOfBlocks(tag).Optional().Reconcile(KeepPriorOrder("key"))}
//   {"name", Schema::String().Required().Reconcile(KeepPriorWhen(SameIgnoringCase))}
//
// ResourceData::Set runs the hook of the attribute written, then those of
// its nested attributes, nested block items aligned with the prior state's
// items by index (a single nested block: item 0 with item 0). Without a
// prior state (create) nothing runs. Hooks must never hide a real change:
// they choose between two forms of the same meaning.
//
// Thread-safety: the hooks built here are pure and may be shared.
#ifndef FRAMEWORK_SDK_RECONCILE_H_
#define FRAMEWORK_SDK_RECONCILE_H_

#include <functional>
#include <string>

#include "framework/values/value.h"

namespace framework {

// Given the prior state's value of the attribute (null when the prior state
// lacks it) and the value being written, returns the value to store.
using ReconcileFunc = std::function<Value(const Value& prior, Value next)>;

// Keeps `prior` when equivalent(prior, next); stores `next` otherwise.
ReconcileFunc KeepPriorWhen(std::function<bool(const Value& prior, const Value& next)> equivalent);

// For a list of blocks identified by the string attribute `key`: items whose
// key the prior list has come in the prior order, new ones after them in
// byte order of the key, vanished ones go. Items are otherwise unchanged;
// a value that is not a list is stored as it is.
ReconcileFunc KeepPriorOrder(std::string key);

}  // namespace framework

#endif  // FRAMEWORK_SDK_RECONCILE_H_
