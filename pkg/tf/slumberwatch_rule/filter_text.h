// The filter text of a slumberwatch rule: the TOML document in a rule's
// "filter_text" that says which instances the rule covers.
//
// The service compares and stores the text as sent, so the writer produces
// exact bytes rather than whatever a TOML library would format:
//
//   id = ["i-1"]          only when IDs is filled
//   vpc_id = ""           always
//                         an empty line
//   [tags]                always, also without entries
//     Name = "web"        two spaces, keys in byte order
//
// Keys made of A-Z, a-z, 0-9, "_" and "-" are bare, others are quoted. Text
// is quoted with \\, \", \t, \n and \r escaped, and every other control
// character as \u00XX, so that whatever is written reads back the same.
//
// The reader parses the text as TOML and matches each top-level key to a
// member: exactly first, then ignoring case. Keys matching nothing are
// ignored; a member of the wrong type fails the read.
//
// Thread-safety: plain functions on plain values.
#ifndef PKG_TF_SLUMBERWATCH_RULE_FILTER_TEXT_H_
#define PKG_TF_SLUMBERWATCH_RULE_FILTER_TEXT_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace tf {

struct ObjectsFilter {
  std::optional<std::vector<std::string>> IDs;             // "id"
  std::map<std::string, std::string> Tags;                 // "tags"
  std::optional<std::vector<std::string>> Regions;         // "regions"
  std::optional<std::vector<std::string>> ResourceGroups;  // "resource_groups"
  std::string VpcID;                                       // "vpc_id"

  bool operator==(const ObjectsFilter&) const = default;
};

// The filter text of `filter`. Fails only on an empty tag key, with a
// message saying that key names cannot be empty.
base::StatusOr<std::string> WriteFilterText(const ObjectsFilter& filter);

// Reads `text` into `filter`, overwriting the members the text names. An
// empty text names none. Fails with the TOML parser's message (and its line
// and column) on text that is not TOML, or with a message naming the key
// whose value has the wrong type.
base::Status ReadFilterText(std::string_view text, ObjectsFilter* filter);

}  // namespace tf

#endif  // PKG_TF_SLUMBERWATCH_RULE_FILTER_TEXT_H_
