// BlockView: a read-only view of one block's value, checked against the
// block's schema, for the code that maps Terraform values to service
// records:
//
//   for (const BlockView& tag : filter.Blocks("tag")) {
//     rule.Tags.push_back({tag.String("key"), tag.String("value")});
//   }
//
// Each getter checks that the schema has the name and that it is of the
// kind asked for; a misspelt name or a wrong kind throws SchemaMismatch
// naming the dotted path ("filter.0.tagg"). That is a programming error: it
// fails unit tests loudly, and the server turns it into one error
// diagnostic instead of ending the provider.
//
// Unset values read as their zero value ("", 0, false, empty), or as the
// attribute's default when it has one; unknown values read as unset.
//
// Ownership: a view copies the value it shows. A view made with the public
// constructor borrows `schema`, which must outlive it; views returned by
// Single and Blocks keep their nested block schema alive themselves.
// Thread-safety: immutable; share freely.
#ifndef FRAMEWORK_SDK_BLOCK_VIEW_H_
#define FRAMEWORK_SDK_BLOCK_VIEW_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/sdk/schema.h"
#include "framework/values/value.h"

namespace framework {

// A name the schema lacks, or a name read as the wrong kind.
class SchemaMismatch : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class BlockView {
 public:
  // `object` is an object of `schema`'s implied type; null or an empty
  // object reads as all zero values and defaults. `path` is the dotted path
  // of the block, used in messages ("" for a top-level block).
  BlockView(const Block& schema, Value object, std::string path = {});

  std::string String(std::string_view name) const;  // "" when unset
  int64_t Int(std::string_view name) const;         // 0 when unset; a fraction is dropped
  bool Bool(std::string_view name) const;           // false when unset
  // Known and not its zero value (any kind of attribute).
  bool IsSet(std::string_view name) const;
  // The first item of a list (or set) of blocks, nullopt when it has none.
  std::optional<BlockView> Single(std::string_view name) const;
  // The items of a list or set of blocks, in stored order.
  std::vector<BlockView> Blocks(std::string_view name) const;
  // A list or set of strings, in stored order.
  std::vector<std::string> Strings(std::string_view name) const;
  std::map<std::string, std::string> StringMap(std::string_view name) const;
  // The value as stored (null when unset), for any kind of attribute.
  const Value& Raw(std::string_view name) const;

  const Value& object() const { return object_; }
  const std::string& path() const { return path_; }

  // A view that shares ownership of `schema` (a nested block's schema).
  static BlockView Nested(std::shared_ptr<const Block> schema, Value object, std::string path);

 private:
  BlockView(std::shared_ptr<const Block> schema, Value object, std::string path);
  const Value* Stored(std::string_view name) const;
  const Schema& SchemaOf(std::string_view name) const;

  std::shared_ptr<const Block> schema_;  // may alias a borrowed Block
  Value object_;
  std::string path_;
};

// The typed reads shared by BlockView and ResourceData: `schema` is the
// schema that `block` (the enclosing block) holds for `name`, or null when
// it has none; `stored` the stored value or null. Each throws SchemaMismatch
// as BlockView does.
namespace typed_read {
const Schema& Check(const Schema* schema, std::string_view path_prefix, std::string_view name);
std::string String(const Schema& schema, const Value* stored, std::string_view path);
int64_t Int(const Schema& schema, const Value* stored, std::string_view path);
bool Bool(const Schema& schema, const Value* stored, std::string_view path);
bool IsSet(const Schema& schema, const Value* stored);
std::vector<BlockView> Blocks(const Schema& schema, const Value* stored, std::string_view path);
std::vector<std::string> Strings(const Schema& schema, const Value* stored, std::string_view path);
std::map<std::string, std::string> StringMap(const Schema& schema, const Value* stored,
                                             std::string_view path);
std::string JoinPath(std::string_view prefix, std::string_view name);
}  // namespace typed_read

}  // namespace framework

#endif  // FRAMEWORK_SDK_BLOCK_VIEW_H_
