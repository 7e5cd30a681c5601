// The files of a serialized google.protobuf.FileDescriptorSet, indexed for
// what a reflection service looks up: a file by name, the file that declares
// a symbol, the message types, and the extensions of each.
//
// Only the names are read out of each file; the file descriptors themselves
// stay the bytes they are in the set, which the reflection service sends as
// they are. Reading needs only protobuf's lite runtime.
//
// Symbols are the full names protobuf gives them: messages (nested ones
// under their parent), fields, oneofs, enums, enum values (beside their enum,
// not under it), extensions, services and methods. Packages are not symbols.
//
// Thread-safety: immutable after Build; safe for concurrent readers.
#ifndef FRAMEWORK_PLUGIN_DESCRIPTOR_INDEX_H_
#define FRAMEWORK_PLUGIN_DESCRIPTOR_INDEX_H_

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "framework/status.h"

namespace framework::plugin {

class DescriptorIndex {
 public:
  struct File {
    std::string name;
    std::string_view descriptor;  // a serialized FileDescriptorProto
    std::vector<std::string> dependencies;
  };

  // `file_descriptors`, a serialized google.protobuf.FileDescriptorSet,
  // must outlive the index. Fails when the set does not parse; a symbol declared twice keeps its
  // first file.
  static StatusOr<DescriptorIndex> Build(std::string_view file_descriptors);

  // nullptr when there is no such file or symbol.
  const File* FindFile(std::string_view name) const;
  const File* FindFileContainingSymbol(std::string_view symbol) const;

  bool HasMessageType(std::string_view full_name) const;
  // The file declaring the extension of `type` numbered `number`, or nullptr.
  const File* FindFileContainingExtension(std::string_view type, int number) const;
  // The field numbers of the extensions of `type`, ascending.
  std::vector<int> ExtensionNumbers(std::string_view type) const;

 private:
  class Builder;

  const File* At(const std::unordered_map<std::string, size_t>& map, std::string_view key) const;

  std::vector<File> files_;
  std::unordered_map<std::string, size_t> file_by_name_;
  std::unordered_map<std::string, size_t> file_by_symbol_;
  std::unordered_set<std::string> message_types_;
  // (extended type, number) -> file index
  std::map<std::pair<std::string, int>, size_t> extensions_;
};

}  // namespace framework::plugin

#endif  // FRAMEWORK_PLUGIN_DESCRIPTOR_INDEX_H_
