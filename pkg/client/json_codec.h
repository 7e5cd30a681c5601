// The JSON codec of the service's records.
//
// Every record is described once, by a table of its members (JSON key,
// member, flags) returned from an overload `const JsonType* JsonTypeOf(const
// R*)` declared next to the record. One encoder and one decoder walk these
// descriptions; no record has a codec of its own.
//
// Value shapes and their JSON forms:
//   std::string, int64_t, int32_t, bool   string, number, true/false
//   Timestamp                             RFC 3339 string
//   JsonValue (nlohmann::json)            any JSON value; numbers read as double
//   RawJson                               a JSON value kept as text
//   record                                object, members in table order
//   std::optional<record or scalar>       the value, or null when absent
//   JsonList<T> (optional vector)         array, or null when never filled
//   JsonMap<T>  (optional string map)     object in key byte order, or null
//
// Encoding is compact; inside strings <, >, & and U+2028/U+2029 are escaped
// and invalid UTF-8 becomes \ufffd.
//
// Decoding fills an existing value: only the members the text names change.
// null clears optional values, lists and maps and leaves strings, numbers,
// booleans, timestamps and plain records as they were; maps keep entries the
// text does not name; lists are replaced whole; unknown members are ignored.
// A member of the wrong JSON type is skipped and the first such fault is
// reported once decoding ends; a syntax error stops decoding at once.
//
// Thread-safety: the descriptions are immutable once built (built lazily
// and thread-safely); the functions may run concurrently on distinct values.
#ifndef PKG_CLIENT_JSON_CODEC_H_
#define PKG_CLIENT_JSON_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pkg/client/status.h"
#include "pkg/client/timestamp.h"

namespace client {

using JsonValue = nlohmann::json;

// A JSON value held undecoded. Empty when never filled; a decoded null is
// held as the text null.
struct RawJson {
  std::string text;
  bool operator==(const RawJson&) const = default;
};

template <typename T>
using JsonList = std::optional<std::vector<T>>;
template <typename T>
using JsonMap = std::optional<std::map<std::string, T>>;

struct JsonType;

enum JsonFieldFlags : unsigned {
  kJsonNoFlags = 0,
  // Left out of the text when it holds the empty string.
  kJsonOmitEmpty = 1,
};

struct JsonField {
  std::string_view key;
  void* (*member)(void* record);
  const void* (*const_member)(const void* record);
  const JsonType* type;
  unsigned flags;
};

// The type-erased description of one value shape. Only the operations of
// the shape's kind are set.
struct JsonType {
  enum class Kind {
    kString,
    kInt64,
    kInt32,
    kBool,
    kTime,
    kAny,
    kRaw,
    kRecord,
    kOptional,
    kList,
    kMap
  };
  Kind kind;
  const char* name;  // for error messages: "int64", "Rule", ...
  // kRecord
  const JsonField* fields = nullptr;
  std::size_t field_count = 0;
  // kOptional, kList, kMap
  const JsonType* element = nullptr;
  bool (*present)(const void* value) = nullptr;
  void (*clear)(void* value) = nullptr;    // to absent
  void* (*ensure)(void* value) = nullptr;  // present; existing content kept
  // kOptional: the held value
  const void* (*get)(const void* value) = nullptr;
  // kList
  std::size_t (*size)(const void* value) = nullptr;
  const void* (*at)(const void* value, std::size_t index) = nullptr;
  void (*empty)(void* value) = nullptr;    // present and empty
  void* (*append)(void* value) = nullptr;  // a new default element
  void (*reserve)(void* value, std::size_t count) = nullptr;
  // kMap: visit entries in key order; a fresh default element under `key`
  void (*visit)(const void* value, void* context,
                void (*fn)(void* context, const std::string& key, const void* element)) = nullptr;
  void* (*fresh)(void* value, std::string_view key) = nullptr;
};

namespace json_internal {

extern const JsonType kStringType, kInt64Type, kInt32Type, kBoolType, kTimeType, kAnyType, kRawType;

template <typename T>
const JsonType* TypeOf();

template <typename T>
const JsonType* OptionalType() {
  static const JsonType type = {
      .kind = JsonType::Kind::kOptional,
      .name = TypeOf<T>()->name,
      .element = TypeOf<T>(),
      .present = [](const void* v) { return static_cast<const std::optional<T>*>(v)->has_value(); },
      .clear = [](void* v) { static_cast<std::optional<T>*>(v)->reset(); },
      .ensure = [](void* v) -> void* {
        auto* o = static_cast<std::optional<T>*>(v);
        if (!o->has_value()) o->emplace();
        return &**o;
      },
      .get = [](const void* v) -> const void* {
        return &**static_cast<const std::optional<T>*>(v);
      },
  };
  return &type;
}

template <typename T>
const JsonType* ListType() {
  using L = JsonList<T>;
  static const std::string name = std::string("[]") + TypeOf<T>()->name;
  static const JsonType type = {
      .kind = JsonType::Kind::kList,
      .name = name.c_str(),
      .element = TypeOf<T>(),
      .present = [](const void* v) { return static_cast<const L*>(v)->has_value(); },
      .clear = [](void* v) { static_cast<L*>(v)->reset(); },
      .ensure = [](void* v) -> void* {
        auto* l = static_cast<L*>(v);
        if (!l->has_value()) l->emplace();
        return &**l;
      },
      .size = [](const void* v) { return (*static_cast<const L*>(v))->size(); },
      .at = [](const void* v, std::size_t i) -> const void* {
        return &(**static_cast<const L*>(v))[i];
      },
      .empty = [](void* v) { static_cast<L*>(v)->emplace(); },
      .append = [](void* v) -> void* { return &(**static_cast<L*>(v)).emplace_back(); },
      .reserve = [](void* v, std::size_t n) { (**static_cast<L*>(v)).reserve(n); },
  };
  return &type;
}

template <typename T>
const JsonType* MapType() {
  using M = JsonMap<T>;
  static const std::string name = std::string("map[string]") + TypeOf<T>()->name;
  static const JsonType type = {
      .kind = JsonType::Kind::kMap,
      .name = name.c_str(),
      .element = TypeOf<T>(),
      .present = [](const void* v) { return static_cast<const M*>(v)->has_value(); },
      .clear = [](void* v) { static_cast<M*>(v)->reset(); },
      .ensure = [](void* v) -> void* {
        auto* m = static_cast<M*>(v);
        if (!m->has_value()) m->emplace();
        return &**m;
      },
      .visit =
          [](const void* v, void* context, void (*fn)(void*, const std::string&, const void*)) {
            for (const auto& [key, element] : **static_cast<const M*>(v))
              fn(context, key, &element);
          },
      .fresh = [](void* v, std::string_view key) -> void* {
        T& slot = (**static_cast<M*>(v))[std::string(key)];
        slot = T();
        return &slot;
      },
  };
  return &type;
}

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {
  using Element = T;
};
template <typename T>
struct IsStringMap : std::false_type {};
template <typename T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {
  using Element = T;
};

template <typename T>
const JsonType* TypeOf() {
  if constexpr (std::is_same_v<T, std::string>)
    return &kStringType;
  else if constexpr (std::is_same_v<T, int64_t>)
    return &kInt64Type;
  else if constexpr (std::is_same_v<T, int32_t>)
    return &kInt32Type;
  else if constexpr (std::is_same_v<T, bool>)
    return &kBoolType;
  else if constexpr (std::is_same_v<T, Timestamp>)
    return &kTimeType;
  else if constexpr (std::is_same_v<T, JsonValue>)
    return &kAnyType;
  else if constexpr (std::is_same_v<T, RawJson>)
    return &kRawType;
  else if constexpr (IsOptional<T>::value) {
    using Inner = typename IsOptional<T>::Inner;
    if constexpr (IsVector<Inner>::value)
      return ListType<typename IsVector<Inner>::Element>();
    else if constexpr (IsStringMap<Inner>::value)
      return MapType<typename IsStringMap<Inner>::Element>();
    else
      return OptionalType<Inner>();
  } else {
    return JsonTypeOf(static_cast<const T*>(nullptr));  // found next to the record
  }
}

template <typename M>
struct MemberTraits;
template <typename C, typename V>
struct MemberTraits<V C::*> {
  using Class = C;
  using Value = V;
};

template <auto Member>
void* MemberOf(void* record) {
  using C = typename MemberTraits<decltype(Member)>::Class;
  return &(static_cast<C*>(record)->*Member);
}
template <auto Member>
const void* ConstMemberOf(const void* record) {
  using C = typename MemberTraits<decltype(Member)>::Class;
  return &(static_cast<const C*>(record)->*Member);
}

}  // namespace json_internal

// One row of a record's member table.
template <auto Member>
JsonField JsonMember(const char* key, unsigned flags = kJsonNoFlags) {
  using V = typename json_internal::MemberTraits<decltype(Member)>::Value;
  return JsonField{key, &json_internal::MemberOf<Member>, &json_internal::ConstMemberOf<Member>,
                   json_internal::TypeOf<V>(), flags};
}

// The description of a record from its member table (kept, not copied).
template <std::size_t N>
JsonType JsonRecord(const char* name, const JsonField (&fields)[N]) {
  JsonType type{JsonType::Kind::kRecord, name};
  type.fields = fields;
  type.field_count = N;
  return type;
}

// Defines `const JsonType* JsonTypeOf(const Record*)` from the record's
// member rows (JsonMember), in wire order.
#define CLIENT_JSON_RECORD(Record, ...)                                           \
  const ::client::JsonType* JsonTypeOf(const Record*) {                           \
    static const ::client::JsonField fields[] = {__VA_ARGS__};                    \
    static const ::client::JsonType type = ::client::JsonRecord(#Record, fields); \
    return &type;                                                                 \
  }

// How much of the text one decoding reads.
enum class JsonFraming {
  // The text is exactly one value (blanks around it allowed). Empty or
  // truncated text fails with "unexpected end of JSON input".
  kWholeText,
  // The first value of a stream; whatever follows it is ignored. An empty
  // stream fails with "EOF", a truncated one with "unexpected EOF".
  kFirstValue,
};

// Arrays and objects nested deeper than this fail decoding with
// "invalid character '[' exceeded max depth (1000 nested arrays and
// objects)", wherever they are in the text (skipped members included). The
// decoder recurses per level, and must stay well inside a 2 MiB thread
// stack in every build (AddressSanitizer's frames are several times
// larger), hence a tenth of Go's 10,000; real answers nest a few levels.
inline constexpr int kMaxJsonNestingDepth = 1000;

Status EncodeJson(const JsonType* type, const void* value, std::string* out);
Status DecodeJson(std::string_view text, JsonFraming framing, const JsonType* type, void* value);

// Receives the parts of one JSON value in text order, for callers that build
// a tree of their own type. Strings arrive unescaped (invalid UTF-8 replaced
// by U+FFFD) and every number as a double; one past a double's range
// arrives as null and fails the decoding with a type error, as JsonValue
// members do.
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual void Null() = 0;
  virtual void Bool(bool value) = 0;
  virtual void Number(double value) = 0;
  virtual void String(std::string value) = 0;
  virtual void BeginObject() = 0;
  virtual void Key(std::string_view key) = 0;  // of the member whose value comes next
  virtual void EndObject() = 0;
  virtual void BeginArray() = 0;
  virtual void EndArray() = 0;
};

// Reads one value as `framing` says, with the syntax errors and nesting
// limit of DecodeJson. When it fails, the parts passed so far make no whole
// value and should be dropped.
Status DecodeJsonEvents(std::string_view text, JsonFraming framing, JsonEvents* events);

template <typename T>
StatusOr<std::string> ToJson(const T& value) {
  std::string out;
  Status status = EncodeJson(json_internal::TypeOf<T>(), &value, &out);
  if (!status.ok()) return status;
  return out;
}

template <typename T>
Status FromJson(std::string_view text, T* value, JsonFraming framing = JsonFraming::kWholeText) {
  return DecodeJson(text, framing, json_internal::TypeOf<T>(), value);
}

// Writes a double as the service's peers do: the shortest text that reads
// back to the same value, in exponent form below 1e-6 or from 1e21 on.
// Fails for NaN and infinities.
Status AppendJsonNumber(double value, std::string* out);

}  // namespace client

#endif  // PKG_CLIENT_JSON_CODEC_H_
