/*
 * Converts an ObjectsFilter to the filter text and back. Writing appends to one string in a fixed
 * member order, with tag keys checked and quoted where needed. Reading hands the whole text to
 * toml++ first, then looks each member up by name, checks its type and stores it in the caller's
 * filter. Failures on both paths come back as base::Status, and what the parser throws is caught
 * in ReadFilterText.
 */
#include "pkg/tf/slumberwatch_rule/filter_text.h"

#include <toml++/toml.h>

#include <array>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

namespace tf {
namespace {

// The ranges are plain ASCII whatever the locale. The bytes of a multi-byte UTF-8 character fall
// outside them, so a key such as café ends up quoted.
bool IsBareKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// A TOML basic string. Besides the escapes the service's readers expect
// (\\ \" \t \n \r), other control characters get \u00XX: TOML forbids them
// raw, and a text the reader refuses would make every later refresh fail.
void AppendQuoted(std::string_view text, std::string* out) {
  out->push_back('"');
  for (char c : text) {
    switch (c) {
      case '\\':
        out->append("\\\\");
        break;
      case '"':
        out->append("\\\"");
        break;
      case '\t':
        out->append("\\t");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      default:
        // Without the cast, a platform with signed char would see the UTF-8 byte 0xC3 as negative
        // and escape it; as 195 it passes through raw.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          std::array<char, 8> escaped;
          std::snprintf(escaped.data(), escaped.size(), "\\u%04X", static_cast<unsigned char>(c));
          out->append(escaped.data());
        } else {
          out->push_back(c);
        }
    }
  }
  out->push_back('"');
}

base::Status AppendKey(std::string_view key, std::string* out) {
  // An empty key would pass the bare check below, since no character fails it, and leave nothing
  // before the equals sign.
  if (key.empty())
    return base::Status::Error(base::StatusCode::kInvalidArgument,
                               "toml: key names cannot be empty");
  bool bare = true;
  for (char c : key) bare = bare && IsBareKeyChar(c);
  if (bare) {
    out->append(key);
  } else {
    // Left bare, app.tier would be read as a table app holding a key tier.
    AppendQuoted(key, out);
  }
  return base::Status::Ok();
}

// Writes `key` as it stands, so it must be a bare key. An empty list still gives a line, as in
// regions = [].
void AppendList(std::string_view key, const std::vector<std::string>& items, std::string* out) {
  out->append(key);
  out->append(" = [");
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out->append(", ");
    AppendQuoted(items[i], out);
  }
  out->append("]\n");
}

const char* TypeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return "table";
    case toml::node_type::array:
      return "array";
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "boolean";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "date-time";
    default:
      return "nothing";
  }
}

base::Status WrongType(std::string_view key, std::string_view expected, const toml::node& found) {
  return base::Status::Error(base::StatusCode::kInternal,
                             "toml: key \"" + std::string(key) + "\": expected " +
                                 std::string(expected) + ", found " + TypeName(found));
}

base::Status ReadStringList(std::string_view key, const toml::node& node,
                            std::optional<std::vector<std::string>>* out) {
  const toml::array* array = node.as_array();
  if (array == nullptr) return WrongType(key, "an array of strings", node);
  // Gathered apart from `out`, so a wrong item halfway through leaves the caller's member as it
  // was.
  std::vector<std::string> items;
  items.reserve(array->size());
  for (const toml::node& item : *array) {
    const toml::value<std::string>* text = item.as_string();
    if (text == nullptr) return WrongType(key, "an array of strings, an item", item);
    items.push_back(text->get());
  }
  *out = std::move(items);
  return base::Status::Ok();
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  // Equal lengths also keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The node of `name`: the exact key, else the first key (in byte order)
// that equals it ignoring case, else null.
const toml::node* FindMember(const toml::table& table, std::string_view name) {
  // Upper case sorts first, so without this lookup a text with both Id and id would yield Id.
  if (const toml::node* exact = table.get(name)) return exact;
  for (const auto& [key, node] : table) {
    if (EqualIgnoringCase(key.str(), name)) return &node;
  }
  return nullptr;
}

}  // namespace

base::StatusOr<std::string> WriteFilterText(const ObjectsFilter& filter) {
  std::string out;
  if (filter.IDs) AppendList("id", *filter.IDs, &out);
  if (filter.Regions) AppendList("regions", *filter.Regions, &out);
  if (filter.ResourceGroups) AppendList("resource_groups", *filter.ResourceGroups, &out);
  out.append("vpc_id = ");
  AppendQuoted(filter.VpcID, &out);
  // The tags table has to come last: TOML assigns the keys after a header to that table, so a
  // vpc_id written later would read back as a tag.
  out.append("\n\n[tags]\n");
  // std::map orders std::string keys as unsigned bytes, as the text wants.
  for (const auto& [key, value] : filter.Tags) {
    out.append("  ");
    if (base::Status s = AppendKey(key, &out); !s.ok()) return s;
    out.append(" = ");
    AppendQuoted(value, &out);
    out.push_back('\n');
  }
  return out;
}

base::Status ReadFilterText(std::string_view text, ObjectsFilter* filter) {
  toml::table document;
  try {
    // toml::parse_error is itself a std::exception, so its handler has to stand first or the line
    // and column would be lost.
    document = toml::parse(text);
  } catch (const toml::parse_error& error) {
    const toml::source_position& at = error.source().begin;
    return base::Status::Error(base::StatusCode::kInternal,
                               "toml: " + std::string(error.description()) + " (line " +
                                   std::to_string(at.line) + ", column " +
                                   std::to_string(at.column) + ")");
  } catch (const std::exception& error) {
    return base::Status::Error(base::StatusCode::kInternal, std::string("toml: ") + error.what());
  }

  // Each pair points into the caller's filter, so ReadStringList fills the member directly; a name
  // the text lacks leaves its member alone.
  for (auto [name, member] : {std::pair{"id", &filter->IDs}, std::pair{"regions", &filter->Regions},
                              std::pair{"resource_groups", &filter->ResourceGroups}}) {
    if (const toml::node* node = FindMember(document, name)) {
      if (base::Status s = ReadStringList(name, *node, member); !s.ok()) return s;
    }
  }
  if (const toml::node* node = FindMember(document, "tags")) {
    const toml::table* tags = node->as_table();
    if (tags == nullptr) return WrongType("tags", "a table of strings", *node);
    // Built fresh and then moved in, so tags already in `filter` don't mix with the new ones. Keys
    // stay as written: Name and name are two tags.
    std::map<std::string, std::string> read;
    for (const auto& [key, value] : *tags) {
      // An unquoted app.tier = "x" arrives as a nested table and fails here as tags.app, found
      // table.
      const toml::value<std::string>* text = value.as_string();
      if (text == nullptr) return WrongType("tags." + std::string(key.str()), "a string", value);
      read.emplace(std::string(key.str()), text->get());
    }
    filter->Tags = std::move(read);
  }
  if (const toml::node* node = FindMember(document, "vpc_id")) {
    const toml::value<std::string>* text = node->as_string();
    if (text == nullptr) return WrongType("vpc_id", "a string", *node);
    filter->VpcID = text->get();
  }
  return base::Status::Ok();
}

}  // namespace tf
