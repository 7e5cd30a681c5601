/*
 * Walks a serialized descriptor set at the wire-format level and records which file declares each
 * name. Build first cuts the set into files; then a Builder per file reads the package and
 * descends through messages, enums, services and extensions, joining names to their scope. The
 * file lookups go from a key to a file number and on to an entry of files_. Descriptor bytes are
 * not copied but stay views into the caller's buffer. A parse failure found on the way makes Build
 * discard the whole index.
 */
#include "framework/plugin/descriptor_index.h"

#include <google/protobuf/io/coded_stream.h>

#include <cstdint>

namespace framework::plugin {
namespace {

// Field numbers of descriptor.proto's messages that the index reads.
namespace field {
constexpr int kSetFile = 1;
constexpr int kFileName = 1, kFilePackage = 2, kFileDependency = 3, kFileMessageType = 4,
              kFileEnumType = 5, kFileService = 6, kFileExtension = 7;
constexpr int kMessageName = 1, kMessageField = 2, kMessageNestedType = 3, kMessageEnumType = 4,
              kMessageExtension = 6, kMessageOneof = 8;
constexpr int kFieldName = 1, kFieldExtendee = 2, kFieldNumber = 3;
constexpr int kEnumName = 1, kEnumValue = 2;
constexpr int kServiceName = 1, kServiceMethod = 2;
constexpr int kNamedName = 1;  // oneofs, enum values and methods
}  // namespace field

// One field of an encoded message: a varint's value, or a length-delimited
// field's bytes. Other wire types are skipped.
struct WireField {
  int number = 0;
  uint64_t varint = 0;
  std::string_view bytes;
};

// Calls `visit` for each varint or length-delimited field of `message`, in
// order. False when the message does not parse.
template <typename Visit>
bool ForEachField(std::string_view message, Visit&& visit) {
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(message.data()),
                                            static_cast<int>(message.size()));
  while (true) {
    uint32_t tag = in.ReadTagNoLastTag();
    // The reader returns 0 at the end of the input and also for a tag it cannot read, so the
    // position tells the two apart.
    if (tag == 0) return in.CurrentPosition() == static_cast<int>(message.size());
    WireField f;
    // The low three bits are the wire type, the rest the field number: tag 26 is field 3 with type
    // 2, length-delimited.
    f.number = static_cast<int>(tag >> 3);
    uint32_t length = 0;
    switch (tag & 7) {
      case 0:
        if (!in.ReadVarint64(&f.varint)) return false;
        break;
      case 1:
        if (!in.Skip(8)) return false;
        continue;
      case 2:
        // The length is checked against what is left, so that substr and Skip stay inside the
        // message: at position 4 of 10 bytes, a length of 7 fails against the 6 remaining.
        if (!in.ReadVarint32(&length) || length > message.size() - in.CurrentPosition()) {
          return false;
        }
        f.bytes = message.substr(static_cast<size_t>(in.CurrentPosition()), length);
        if (!in.Skip(static_cast<int>(length))) return false;
        break;
      case 5:
        if (!in.Skip(4)) return false;
        continue;
      default:  // groups, which descriptors do not use
        return false;
    }
    visit(f);
  }
}

// Reads the `name_field` of a message into `name`, left as it is when the
// message has none. False when the message does not parse.
bool ReadName(std::string_view message, int name_field, std::string* name) {
  return ForEachField(message, [&](const WireField& f) {
    // A repeated occurrence replaces the earlier one, as protobuf does for singular fields.
    if (f.number == name_field) *name = std::string(f.bytes);
  });
}

// An empty scope, as in a file without a package, adds no dot: M stays M, while scope a.b gives
// a.b.M.
std::string Join(std::string_view scope, std::string_view name) {
  if (scope.empty()) return std::string(name);
  std::string joined;
  joined.reserve(scope.size() + 1 + name.size());
  joined.append(scope).append(".").append(name);
  return joined;
}

}  // namespace

// Adds the names of one file to the index. It keeps the file's position in files_ rather than a
// pointer, because that number is what the maps store.
class DescriptorIndex::Builder {
 public:
  Builder(DescriptorIndex* index, size_t file) : index_(*index), file_(file) {}

  // Reads the file twice. The package prefixes the declared names, yet the wire format does not
  // oblige an encoder to write it ahead of the messages, so it must be known before the second
  // pass starts.
  bool AddFile(std::string_view descriptor) {
    File& file = index_.files_[file_];
    file.descriptor = descriptor;
    std::string package;
    if (!ForEachField(descriptor, [&](const WireField& f) {
          if (f.number == field::kFileName) file.name = std::string(f.bytes);
          if (f.number == field::kFilePackage) package = std::string(f.bytes);
          if (f.number == field::kFileDependency) file.dependencies.emplace_back(f.bytes);
        })) {
      return false;
    }
    bool ok = true;
    // The result can be ignored: the first pass has already parsed these same bytes. Failures
    // inside nested messages arrive through ok.
    ForEachField(descriptor, [&](const WireField& f) {
      switch (f.number) {
        case field::kFileMessageType:
          ok = ok && AddMessage(package, f.bytes);
          break;
        case field::kFileEnumType:
          ok = ok && AddEnum(package, f.bytes);
          break;
        case field::kFileService:
          ok = ok && AddService(package, f.bytes);
          break;
        case field::kFileExtension:
          ok = ok && AddExtension(package, f.bytes);
          break;
      }
    });
    index_.file_by_name_.emplace(file.name, file_);
    return ok;
  }

 private:
  // emplace leaves an existing entry alone, which is what makes the first declaring file win;
  // assignment would let the last one win.
  void AddSymbol(std::string name) { index_.file_by_symbol_.emplace(std::move(name), file_); }

  // Takes the name first, since members and nested declarations are recorded under the message's
  // full name, then walks the body, calling itself for nested messages. With scope a.b, message M
  // and its field x give a.b.M and a.b.M.x.
  bool AddMessage(std::string_view scope, std::string_view message) {
    std::string name;
    if (!ReadName(message, field::kMessageName, &name)) return false;
    std::string full_name = Join(scope, name);
    bool ok = true;
    ForEachField(message, [&](const WireField& f) {
      std::string member;
      switch (f.number) {
        case field::kMessageField:
          // Once ok is false the name is no longer read and an incomplete symbol is added, which
          // does not matter because Build drops the index on failure.
          ok = ok && ReadName(f.bytes, field::kFieldName, &member);
          AddSymbol(Join(full_name, member));
          break;
        case field::kMessageOneof:
          ok = ok && ReadName(f.bytes, field::kNamedName, &member);
          AddSymbol(Join(full_name, member));
          break;
        case field::kMessageNestedType:
          ok = ok && AddMessage(full_name, f.bytes);
          break;
        case field::kMessageEnumType:
          ok = ok && AddEnum(full_name, f.bytes);
          break;
        case field::kMessageExtension:
          ok = ok && AddExtension(full_name, f.bytes);
          break;
      }
    });
    // Copies full_name, so it must come before the move below.
    index_.message_types_.insert(full_name);
    AddSymbol(std::move(full_name));
    return ok;
  }

  // An enum's values are named beside it, in its enclosing scope.
  bool AddEnum(std::string_view scope, std::string_view enumeration) {
    std::string name;
    if (!ReadName(enumeration, field::kEnumName, &name)) return false;
    bool ok = true;
    // In package p, enum Color with value RED yields p.RED here and p.Color after the loop.
    ForEachField(enumeration, [&](const WireField& f) {
      if (f.number != field::kEnumValue) return;
      std::string value;
      ok = ok && ReadName(f.bytes, field::kNamedName, &value);
      AddSymbol(Join(scope, value));
    });
    AddSymbol(Join(scope, name));
    return ok;
  }

  bool AddService(std::string_view scope, std::string_view service) {
    std::string name;
    if (!ReadName(service, field::kServiceName, &name)) return false;
    std::string full_name = Join(scope, name);
    bool ok = true;
    ForEachField(service, [&](const WireField& f) {
      if (f.number != field::kServiceMethod) return;
      std::string method;
      ok = ok && ReadName(f.bytes, field::kNamedName, &method);
      AddSymbol(Join(full_name, method));
    });
    AddSymbol(std::move(full_name));
    return ok;
  }

  // Files the extension twice: by the type it extends and its number, and as a symbol under the
  // scope that declares it. An extension ext numbered 100 of .a.M, declared in package p, is
  // stored as (a.M, 100) and as p.ext.
  bool AddExtension(std::string_view scope, std::string_view extension) {
    std::string name, extendee;
    int number = 0;
    if (!ForEachField(extension, [&](const WireField& f) {
          if (f.number == field::kFieldName) name = std::string(f.bytes);
          if (f.number == field::kFieldExtendee) extendee = std::string(f.bytes);
          if (f.number == field::kFieldNumber) number = static_cast<int>(f.varint);
        })) {
      return false;
    }
    // protoc writes type references fully qualified, with a leading dot.
    if (!extendee.empty() && extendee.front() == '.') extendee.erase(0, 1);
    index_.extensions_.emplace(std::make_pair(std::move(extendee), number), file_);
    AddSymbol(Join(scope, name));
    return true;
  }

  DescriptorIndex& index_;
  const size_t file_;
};

StatusOr<DescriptorIndex> DescriptorIndex::Build(std::string_view file_descriptors) {
  std::vector<std::string_view> descriptors;
  if (!ForEachField(file_descriptors, [&](const WireField& f) {
        if (f.number == field::kSetFile) descriptors.push_back(f.bytes);
      })) {
    return Status::Error("the descriptor set does not parse");
  }
  DescriptorIndex index;
  index.files_.resize(descriptors.size());
  for (size_t i = 0; i < descriptors.size(); ++i) {
    if (!Builder(&index, i).AddFile(descriptors[i])) {
      return Status::Error("a file descriptor of the set does not parse");
    }
  }
  return index;
}

// The pointer refers into files_, so callers must not use it after the index is gone.
const DescriptorIndex::File* DescriptorIndex::At(const std::unordered_map<std::string, size_t>& map,
                                                 std::string_view key) const {
  auto it = map.find(std::string(key));
  return it == map.end() ? nullptr : &files_[it->second];
}

const DescriptorIndex::File* DescriptorIndex::FindFile(std::string_view name) const {
  return At(file_by_name_, name);
}

const DescriptorIndex::File* DescriptorIndex::FindFileContainingSymbol(
    std::string_view symbol) const {
  return At(file_by_symbol_, symbol);
}

bool DescriptorIndex::HasMessageType(std::string_view full_name) const {
  return message_types_.count(std::string(full_name)) > 0;
}

const DescriptorIndex::File* DescriptorIndex::FindFileContainingExtension(std::string_view type,
                                                                          int number) const {
  auto it = extensions_.find(std::make_pair(std::string(type), number));
  return it == extensions_.end() ? nullptr : &files_[it->second];
}

std::vector<int> DescriptorIndex::ExtensionNumbers(std::string_view type) const {
  std::vector<int> numbers;
  // The map orders by type, then number, so the smallest possible number finds the start of the
  // type's run, and the loop ends at the next type. With (a.M, 100), (a.M, 205) and (a.N, 7),
  // asking for a.M gives 100 and 205.
  for (auto it = extensions_.lower_bound(std::make_pair(std::string(type), INT32_MIN));
       it != extensions_.end() && it->first.first == type; ++it) {
    numbers.push_back(it->first.second);
  }
  return numbers;
}

}  // namespace framework::plugin
