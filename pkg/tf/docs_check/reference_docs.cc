/*
 * Turns schema blocks into Markdown reference lists and places them in documentation pages.
 * ReferencePages pairs page paths with the blocks they document; ReferenceSections has Items walk
 * a block, with Kind labelling an item and Wrapped laying it out. The text then goes through
 * NewPage, for a page still to be created, or through WithGeneratedReference, which swaps it in
 * between the markers of an existing page. Both put the same blank lines around it.
 */
#include "pkg/tf/docs_check/reference_docs.h"

#include <cctype>
#include <sstream>
#include <utility>
#include <vector>

#include "pkg/tf/docs_check/docs_check.h"

namespace tf::docs {
namespace {

using framework::Block;
using framework::Schema;
using framework::ValueType;

constexpr size_t kWidth = 80;

std::string TypeName(ValueType type) {
  switch (type) {
    case ValueType::kString:
      return "String";
    case ValueType::kInt:
      return "Number";
    case ValueType::kBool:
      return "Bool";
    case ValueType::kList:
      return "List";
    case ValueType::kSet:
      return "Set";
    case ValueType::kMap:
      return "Map";
  }
  return "String";
}

// "String, required", "Block List, optional", "List of Object".
std::string Kind(const Schema& schema, bool argument) {
  std::string kind;
  // Tested before is_block(), since a computed block list can answer true to both and would then
  // be labelled as a block to write in configuration.
  if (schema.is_computed_block_list()) {
    kind = TypeName(schema.type) + " of Object";
  } else if (schema.is_block()) {
    kind = schema.max_items == 1 ? "Block" : "Block " + TypeName(schema.type);
  } else if (schema.type == ValueType::kList || schema.type == ValueType::kSet ||
             schema.type == ValueType::kMap) {
    kind = TypeName(schema.type) + " of " + TypeName(schema.element_type);
  } else {
    kind = TypeName(schema.type);
  }
  if (argument) kind += schema.required ? ", required" : ", optional";
  if (schema.sensitive) kind += ", sensitive";
  return kind;
}

// A word that Markdown would read as the start of a block when it begins
// a line: a list marker, a heading, a quote, a table row.
bool StartsABlock(const std::string& word) {
  if (word.empty()) return false;
  if (std::string_view("-*+#>|").find(word[0]) != std::string_view::npos) return true;
  size_t digits = 0;
  while (digits < word.size() && std::isdigit(static_cast<unsigned char>(word[digits]))) ++digits;
  // Exactly one character may follow the digits: `1.` and `12)` count as list numbers, while
  // `12.9` and `2024` do not.
  return digits > 0 && digits + 1 == word.size() && (word.back() == '.' || word.back() == ')');
}

// `first` and then `text`, wrapped at kWidth, later lines indented by
// `indent` spaces. A word that would start a block stays on the line of the
// word before it.
std::string Wrapped(const std::string& first, const std::string& text, size_t indent) {
  std::vector<std::string> units;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    // `use - or + here` gives the units `use -`, `or +` and `here`, and the loop below breaks
    // lines only between units. A marker that opens the text has no word to join, but the first
    // unit is never wrapped.
    if (StartsABlock(word) && !units.empty()) {
      units.back() += " " + word;
    } else {
      units.push_back(word);
    }
  }
  std::string out = first;
  size_t line_length = first.size();
  for (size_t i = 0; i < units.size(); ++i) {
    const std::string& unit = units[i];
    // The 1 is the joining space: at length 74 a unit of 5 still fits, ending at 80, and one of 6
    // wraps. A unit longer than the width is not split and overruns its line.
    if (i > 0 && line_length + 1 + unit.size() > kWidth) {
      out += "\n" + std::string(indent, ' ');
      line_length = indent;
    } else if (i > 0 || !first.empty()) {
      out += ' ';
      ++line_length;
    }
    out += unit;
    line_length += unit.size();
  }
  return out + "\n";
}

// Items of `block` at `indent`: for the argument section the configurable
// ones, for the attribute section the computed ones; nested members below
// their block.
void Items(const Block& block, size_t indent, bool argument_section, bool top_level,
           std::string* out) {
  std::vector<std::pair<const std::string*, const Schema*>> ordered;
  // Groups 0 and 1 take the required and the remaining attributes, groups 2 and 3 the same for
  // nested blocks. A computed block list counts as an attribute here. Each pass keeps the order of
  // attributes().
  for (int group = 0; group < 4; ++group) {
    for (const auto& [name, schema] : block.attributes()) {
      const bool nested = schema.is_block() && !schema.is_computed_block_list();
      const bool wanted = nested ? group >= 2 : group < 2;
      const bool required_first = group % 2 == 0;
      if (wanted && schema.required == required_first) ordered.emplace_back(&name, &schema);
    }
  }
  for (const auto& [name, schema] : ordered) {
    // Members of a block go wherever their block goes.
    const bool settable = schema->required || schema->optional;
    if (top_level) {
      // What a configuration may set and the provider fills otherwise (a
      // data source's lookup keys) belongs to both sections; the framework's
      // own string `id` only mirrors the ID and is never given.
      const bool framework_id =
          *name == "id" && schema->type == framework::ValueType::kString && schema->computed;
      // An optional and computed attribute passes both tests; one that is optional but not
      // computed appears only among the arguments. A skipped block takes its members with it, so a
      // computed member of a purely configurable block is described in the argument section alone.
      const bool listed =
          argument_section ? settable && !framework_id : schema->computed || !settable;
      if (!listed) continue;
    }
    const std::string head = std::string(indent, ' ') + "- `" + *name + "` (" +
                             Kind(*schema, argument_section && settable) + ")" +
                             (schema->description.empty() ? "" : ":");
    *out += Wrapped(head, schema->description, indent + 2);
    // Passing false for top_level lists the members without the filter above, which keeps a block
    // whole in either section. element_block must be set whenever is_block() holds.
    if (schema->is_block()) Items(*schema->element_block, indent + 2, argument_section, false, out);
  }
}

}  // namespace

std::string ReferenceSections(const framework::Block& block, bool attribute_section) {
  std::string arguments;
  Items(block, 0, /*argument_section=*/true, true, &arguments);
  std::string out = "## Argument reference\n\n" + (arguments.empty() ? "None.\n" : arguments);
  if (attribute_section) {
    std::string attributes;
    Items(block, 0, /*argument_section=*/false, true, &attributes);
    out += "\n## Attribute reference\n\n" + (attributes.empty() ? "None.\n" : attributes);
  }
  return out;
}

base::StatusOr<std::string> WithGeneratedReference(std::string_view page,
                                                   std::string_view generated) {
  const size_t begin = page.find(kBeginGenerated);
  const size_t end = page.find(kEndGenerated);
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) {
    return base::Status::Error(base::StatusCode::kInvalidArgument,
                               "the page has no \"" + std::string(kBeginGenerated) +
                                   "\" line followed by a \"" + std::string(kEndGenerated) +
                                   "\" line");
  }
  const size_t inner = begin + kBeginGenerated.size();
  // Both markers stay in the page. `generated` ends with its own line break, so the one added
  // leaves a blank line before the end marker. Repeating the call with the same text changes
  // nothing, so a caller can compare and skip the write.
  return std::string(page.substr(0, inner)) + "\n\n" + std::string(generated) + "\n" +
         std::string(page.substr(end));
}

std::vector<ReferencePage> ReferencePages(const framework::Provider& provider) {
  std::vector<ReferencePage> pages;
  // The provider block gets no `id` added and no attribute section, unlike the pages below, which
  // leave attribute_section at its default of true.
  pages.push_back({.path = "index.md",
                   .block = provider.schema,
                   .attribute_section = false,
                   .title = "Provider",
                   .description = provider.description,
                   .example_opening = "provider \"marlock-rvo\""});
  for (const auto& [type, resource] : provider.resources) {
    pages.push_back({.path = "resources/" + PageName(type) + ".md",
                     .block = framework::WithIdAttribute(resource.schema),
                     .title = type + " (resource)",
                     .description = resource.description,
                     .example_opening = "resource \"" + type + "\" \"example\""});
  }
  for (const auto& [type, source] : provider.data_sources) {
    pages.push_back({.path = "data-sources/" + PageName(type) + ".md",
                     .block = framework::WithIdAttribute(source.schema),
                     .title = type + " (data source)",
                     .description = source.description,
                     .example_opening = "data \"" + type + "\" \"example\""});
  }
  return pages;
}

std::string NewPage(const ReferencePage& page) {
  std::string out = "# " + page.title + "\n\n";
  if (!page.description.empty()) out += page.description + "\n\n";
  out += "```hcl\n" + page.example_opening + " {\n}\n```\n\n";
  // This spacing must stay equal to the one in WithGeneratedReference, or a newly created page
  // would be rewritten on the next run.
  return out + std::string(kBeginGenerated) + "\n\n" +
         ReferenceSections(page.block, page.attribute_section) + "\n" + std::string(kEndGenerated) +
         "\n";
}

}  // namespace tf::docs
