/*
 * Compares a Markdown page with a Terraform schema and returns the differences as fault lines. The
 * schema side is flattened into a map from dotted path to flags, descending through nested blocks
 * and through object types inside attributes. The page side is read line by line into two sets of
 * dotted paths, one for each reference section. CheckPage then compares both ways: schema paths
 * that the page lacks or puts in the wrong section, and page paths that the schema lacks. Both
 * sides build paths with the same Join, so equal nesting gives equal strings.
 */
#include "pkg/tf/docs_check/docs_check.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

namespace tf::docs {
namespace {

using Entries = std::map<std::string, SchemaEntry>;

std::string Join(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "." + name;
}

// The members of object types inside `type` (a type in its JSON form), as
// nested entries of `path` with the flags of the attribute that holds them.
void AddObjectMembers(const nlohmann::json& type, const std::string& path, const SchemaEntry& flags,
                      Entries* out) {
  // Primitive types are plain JSON strings and end the recursion here, as does the discarded value
  // that the parser returns for malformed type bytes.
  if (!type.is_array() || type.size() != 2 || !type[0].is_string()) return;
  const std::string kind = type[0];
  // Collections add no path segment of their own: for `items` with type
  // ["list",["object",{"name":"string"}]] the recursion passes `items` on unchanged and records
  // `items.name`.
  if (kind == "list" || kind == "set" || kind == "map") {
    AddObjectMembers(type[1], path, flags, out);
  } else if (kind == "object" && type[1].is_object()) {
    for (const auto& [name, member] : type[1].items()) {
      (*out)[Join(path, name)] = flags;
      AddObjectMembers(member, Join(path, name), flags, out);
    }
  }
}

// Walks attributes first, then nested blocks, passing each block's path down as the parent, so
// `key` inside `tag` is stored as `tag.key`.
void AddBlock(const tfplugin5::Schema::Block& block, const std::string& parent, Entries* out) {
  for (const auto& attribute : block.attributes()) {
    SchemaEntry entry;
    entry.configurable = attribute.required() || attribute.optional();
    entry.computed = attribute.computed();
    const std::string path = Join(parent, attribute.name());
    (*out)[path] = entry;
    // With exceptions turned off, a type that does not parse yields a discarded value and adds no
    // members; the attribute itself is already recorded.
    AddObjectMembers(nlohmann::json::parse(attribute.type(), nullptr, false), path, entry, out);
  }
  for (const auto& nested : block.block_types()) {
    const std::string path = Join(parent, nested.type_name());
    (*out)[path] = SchemaEntry{.configurable = true, .computed = false};
    AddBlock(nested.block(), path, out);
  }
}

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Width of the leading whitespace in columns, with a tab counted as four: a tab followed by two
// spaces gives 6. ReadPage only compares these widths with each other to decide nesting.
size_t Indent(const std::string& line) {
  size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) n += line[n] == '\t' ? 4 : 1;
  return n;
}

enum class Section { kOther, kArguments, kAttributes };

// What a page documents, section by section.
struct Documented {
  std::set<std::string> arguments;
  std::set<std::string> attributes;
  bool has_argument_section = false;
  bool has_attribute_section = false;
  bool has_example = false;
};

// Keeps four pieces of state between lines: the current section, the base path from a deeper
// heading, the stack of open list items, and whether a code fence is open. Items outside the two
// reference sections still go on the stack but are stored in neither set.
Documented ReadPage(std::string_view page, const std::string& example_needle) {
  // One name, or several that share a description: "- `a`, `b` and `c` (...)".
  static const std::regex kItem(
      R"(^\s*[-*+] +(`[A-Za-z0-9_.-]+`(?:(?:,| and| or|,? and|/) *`[A-Za-z0-9_.-]+`)*))");
  static const std::regex kName("`([A-Za-z0-9_.-]+)`");
  static const std::regex kHeading(R"(^(#+)\s*(.*?)\s*#*\s*$)");
  static const std::regex kPathInHeading("`([A-Za-z0-9_.-]+)`");
  Documented doc;
  Section section = Section::kOther;
  std::string base;  // the block that a "### `path`" heading opened
  std::vector<std::pair<size_t, std::string>> open_items;  // indentation, path
  bool in_code = false;
  std::string code_language;
  std::string code;

  std::istringstream lines{std::string(page)};
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t indent = Indent(line);
    // On a blank line find_first_not_of returns npos, and min clamps it to the line length, so
    // substr yields an empty body instead of throwing.
    const std::string body = line.substr(std::min(line.size(), line.find_first_not_of(" \t")));
    if (body.rfind("```", 0) == 0 || body.rfind("~~~", 0) == 0) {
      if (!in_code) {
        in_code = true;
        // The whole rest of the fence line is the language, so "```HCL" matches as "hcl" while
        // "```hcl title" does not.
        code_language = Lower(body.substr(3));
        code.clear();
      } else {
        in_code = false;
        if ((code_language == "hcl" || code_language == "terraform") &&
            code.find(example_needle) != std::string::npos) {
          doc.has_example = true;
        }
      }
      continue;
    }
    if (in_code) {
      code += line + "\n";
      continue;
    }
    std::smatch match;
    if (indent == 0 && std::regex_match(line, match, kHeading)) {
      open_items.clear();
      const size_t level = match[1].length();
      const std::string title = Lower(match[2].str());
      // Levels one and two select the section by the start of the title, so "Arguments" works as
      // well as "Argument reference". Deeper headings keep the section and only change the base
      // path.
      if (level <= 2) {
        base.clear();
        if (title.rfind("argument", 0) == 0) {
          section = Section::kArguments;
          doc.has_argument_section = true;
        } else if (title.rfind("attribute", 0) == 0) {
          section = Section::kAttributes;
          doc.has_attribute_section = true;
        } else {
          section = Section::kOther;
        }
      } else {
        const std::string heading = match[2].str();
        std::smatch path;
        // The path comes from the heading in its original case, not the lowercased title. A
        // heading without a backticked name resets the base to the top level.
        base = std::regex_search(heading, path, kPathInHeading) ? path[1].str() : "";
      }
      continue;
    }
    if (body.empty()) continue;
    if (!std::regex_search(line, match, kItem)) {
      if (indent == 0) open_items.clear();  // a paragraph ends the list
      // Indented text that is not an item is a continuation line and leaves the stack alone, so
      // later items keep their parent.
      continue;
    }
    while (!open_items.empty() && open_items.back().first >= indent) open_items.pop_back();
    // Items at the same or deeper indentation are closed by now. After `tag` at 0 and `key` at 2,
    // a `value` at 2 has popped `key` and becomes `tag.value`.
    const std::string parent = open_items.empty() ? base : open_items.back().second;
    const std::string names = match[1].str();
    std::string path;
    for (auto it = std::sregex_iterator(names.begin(), names.end(), kName);
         it != std::sregex_iterator(); ++it) {
      path = Join(parent, (*it)[1].str());
      if (section == Section::kArguments) doc.arguments.insert(path);
      if (section == Section::kAttributes) doc.attributes.insert(path);
    }
    // Items indented below belong to the (last) name.
    open_items.emplace_back(indent, path);
  }
  return doc;
}

}  // namespace

Entries SchemaEntries(const tfplugin5::Schema::Block& block) {
  Entries out;
  AddBlock(block, "", &out);
  return out;
}

// Only the first underscore splits the name, and a name without one is returned whole.
std::string PageName(std::string_view type_name) {
  size_t underscore = type_name.find('_');
  return std::string(underscore == std::string_view::npos ? type_name
                                                          : type_name.substr(underscore + 1));
}

std::vector<std::string> CheckPage(const tfplugin5::Schema::Block& block, std::string_view page,
                                   const PageRules& rules) {
  const Entries entries = SchemaEntries(block);
  const Documented doc = ReadPage(page, rules.example_needle);
  std::vector<std::string> faults;
  if (!doc.has_example) {
    faults.push_back("no ```hcl example containing " + rules.example_needle);
  }
  if (!doc.has_argument_section) faults.push_back("no \"Argument reference\" section");
  if (rules.needs_attribute_section && !doc.has_attribute_section) {
    faults.push_back("no \"Attribute reference\" section (what a refresh reads back)");
  }
  for (const auto& [path, entry] : entries) {
    const bool as_argument = doc.arguments.contains(path);
    const bool as_attribute = doc.attributes.contains(path);
    if (entry.configurable && entry.computed) {
      // Optional and computed (like `id`): either section is right.
      if (!as_argument && !as_attribute) faults.push_back("`" + path + "` is not documented");
    } else if (entry.configurable && !as_argument) {
      faults.push_back("`" + path + "` is an argument but not under \"Argument reference\"");
    } else if (!entry.configurable && !as_attribute) {
      faults.push_back("`" + path + "` is read back but not under \"Attribute reference\"");
    }
    if (!entry.configurable && as_argument) {
      faults.push_back("`" + path + "` cannot be set but is under \"Argument reference\"");
    }
  }
  // The reverse direction: a path unknown to the schema is reported once for each section that
  // lists it.
  for (const auto* documented : {&doc.arguments, &doc.attributes}) {
    for (const std::string& path : *documented) {
      if (!entries.contains(path)) {
        faults.push_back("`" + path + "` is documented but the schema has no such attribute");
      }
    }
  }
  return faults;
}

}  // namespace tf::docs
