// ResourceData: an operation's view of one resource, data source or
// provider block, addressed by top-level attribute name.
//
// A read looks, in order, at the value written with Set in this operation,
// then the current values (planned values for create and update; the
// configuration with defaults for configure and data source reads), then the
// prior state, and finally falls back to the attribute's zero value ("" / 0 /
// false / empty list, set or map). When current values are given they are
// authoritative: an attribute they leave null reads as its zero value or
// default, not as its prior value. Unknown values read as zero values.
//
// Shapes of what Get returns:
//   string, integer, boolean  -> String, Num (an integer), Bool
//   list of primitives        -> List, in order
//   set of primitives/blocks  -> Set, its elements in canonical order (the
//                                same whatever order they were written in)
//   map                       -> Map
//   list/set of blocks        -> List (Set) of Objects, each holding every
//                                attribute of the block: unset ones at their
//                                default or zero value, nested blocks again
//                                as lists (sets) of objects.
//
// The typed getters (String, Int, Bool, IsSet, Single, Blocks, Strings,
// StringMap) read with the same precedence but check the name and kind
// against the schema, throwing SchemaMismatch as BlockView does; nested
// blocks come back as BlockViews.
//
// Set validates and converts in one pass into the stored representation:
// an integer attribute takes any number (the fraction is dropped towards
// zero), a string attribute only a string, a boolean only a boolean; null
// clears the attribute. A list or set of blocks takes a list (or set) of
// Maps or Objects whose keys must all be attributes of the block. A value of
// the wrong overall shape is refused before anything changes; a fault inside
// a list fails the write and leaves that list partly written. Errors name
// the dotted path ("gateways.0.name: ...") and are logged as
// "[ERROR] setting state: <error>" to the LogSink given at construction.
// When there is a prior state, Set stores what the reconcile hooks of the
// attribute and its nested attributes choose (framework/sdk/reconcile.h).
//
// Ownership: keeps a pointer to the Block (or shares it) and to the LogSink;
// both must outlive this object.
// Thread-safety: not thread-safe; one operation owns it.
#ifndef FRAMEWORK_SDK_RESOURCE_DATA_H_
#define FRAMEWORK_SDK_RESOURCE_DATA_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/log_sink.h"
#include "framework/sdk/block_view.h"
#include "framework/sdk/schema.h"
#include "framework/status.h"
#include "framework/values/value.h"

namespace framework {

class ResourceData {
 public:
  // `current` and `prior` are objects of `schema`'s implied type (with the
  // framework's `id` attribute where the block declares one) or null.
  // A null `log` drops the log lines.
  ResourceData(const Block& schema, Value current, Value prior, LogSink* log = nullptr);
  ResourceData(std::shared_ptr<const Block> schema, Value current, Value prior,
               LogSink* log = nullptr);

  const Block& schema() const { return *schema_; }

  // Checked, typed reads of top-level attributes (see above).
  std::string String(std::string_view name) const;
  int64_t Int(std::string_view name) const;
  bool Bool(std::string_view name) const;
  bool IsSet(std::string_view name) const;
  std::optional<BlockView> Single(std::string_view name) const;
  std::vector<BlockView> Blocks(std::string_view name) const;
  std::vector<std::string> Strings(std::string_view name) const;
  std::map<std::string, std::string> StringMap(std::string_view name) const;
  // The value as stored, with the same precedence (null when no source
  // holds one, unknown when it is not yet known): tells an attribute left
  // out from one set to its zero value. Checked like the typed reads.
  const Value& Raw(std::string_view name) const;

  // The prior state, read as a BlockView (zero values and defaults for
  // what it leaves unset), so that an update can compare a value with the
  // one it replaces: `d.Prior()->String("org_id")`. nullopt without a prior
  // state: in a create, an import, a data source read or configure.
  std::optional<BlockView> Prior() const;

  // The value of a top-level attribute, shaped as above. An unknown
  // attribute name reads as null.
  Value Get(std::string_view name) const;
  // The value and whether it is set: known and different from its type's
  // zero value.
  std::pair<Value, bool> GetOk(std::string_view name) const;
  // True when the attribute holds no value at all, unlike GetOk, which
  // cannot tell an integer left out from one set to 0.
  bool IsNull(std::string_view name) const;

  // Where this operation's log lines go; null when they are dropped.
  LogSink* log() const { return log_; }

  Status Set(std::string_view name, const Value& value);
  // The same, reusing the storage of `value` (a large list is converted in
  // place rather than copied).
  Status Set(std::string_view name, Value&& value);

  // Sets the ID and mirrors it into `id` when that is a string attribute.
  // The empty ID means "gone".
  void SetId(std::string id);
  // The last ID given to SetId, else the prior state's, else empty.
  const std::string& Id() const;
  // True once SetId has been called in this operation.
  bool IdWasSet() const { return id_set_; }

  // The state to save: the current values (or, without them, the prior
  // state) overlaid with every value written with Set, and `id` holding
  // Id() when the block has a string `id` attribute. Null values stay null;
  // unknown values are kept as they are.
  Value State() const;
  // State() without copying: moves the written values out, so only Id()
  // stays usable afterwards.
  Value TakeState();

 private:
  const Value* Lookup(std::string_view name) const;
  const Schema& Checked(std::string_view name) const;

  std::shared_ptr<const Block> schema_;  // may alias a borrowed Block
  LogSink* log_;
  Value current_;
  Value prior_;
  std::map<std::string, Value, std::less<>> written_;
  std::string id_;
  bool id_set_ = false;
};

}  // namespace framework

#endif  // FRAMEWORK_SDK_RESOURCE_DATA_H_
