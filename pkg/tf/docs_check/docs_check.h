// Checks a documentation page against the schema that Terraform gets from
// GetSchema, so that the docs cannot drift from the code.
//
// Page names: a resource type or data source TYPE is documented in
// docs/resources/NAME.md or docs/data-sources/NAME.md, where NAME is TYPE
// without its prefix up to and including the first underscore, the
// provider-name prefix of Terraform's type-name convention
// (qz_gateway -> gateway.md, marlock-rvo_slumberwatch_rule ->
// slumberwatch_rule.md, qz_compute_group -> compute_group.md). The provider
// block is documented in docs/index.md.
//
// What a page must hold (plain Markdown, HashiCorp's layout):
// - an example: a fenced ```hcl or ```terraform block containing the text the
//   check is given (`resource "TYPE"`, `data "TYPE"`, `provider "NAME"`);
// - under a "## Argument reference" heading, every argument and nested block
//   that a configuration can set;
// - under a "## Attribute reference" heading, every attribute that is only
//   read back (computed), which is what a refresh stores. Types and data
//   sources must have this section; the provider block need not. Attributes
//   that are optional and computed (`id`) may be in either section.
// An attribute or block is documented by a list item that starts with its
// name in backticks: "- `name` (String, required): ...", or with several
// names that share a description: "- `port`, `timeout` (Number)". Nested names are
// list items indented under their block's item, or list items under a
// "### ..." heading inside either section that names the block's dotted path
// in backticks ("### Nested block `filter.tag`"). The attributes of an
// attribute of object type (or a list, set or map of objects) are nested the
// same way. Fenced code is skipped; other sections ("Example", "Errors",
// "Import", ...) are not read.
//
// Thread-safety: pure functions.
#ifndef PKG_TF_DOCS_CHECK_DOCS_CHECK_H_
#define PKG_TF_DOCS_CHECK_DOCS_CHECK_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "proto/tfplugin5.pb.h"

namespace tf::docs {

// An attribute or nested block, by its dotted path ("filter.tag.key").
struct SchemaEntry {
  bool configurable = false;  // required or optional, or a nested block
  bool computed = false;
};

// Every attribute and nested block of `block`, at any depth.
std::map<std::string, SchemaEntry> SchemaEntries(const tfplugin5::Schema::Block& block);

// The page name (without ".md") of a resource type or data source.
std::string PageName(std::string_view type_name);

struct PageRules {
  // Text that the example block must contain.
  std::string example_needle;
  // Whether the page must have an "Attribute reference" section.
  bool needs_attribute_section = true;
};

// What is wrong with `page` as the documentation of `block`: one line per
// fault, each naming the attribute's path; empty when the page is complete.
std::vector<std::string> CheckPage(const tfplugin5::Schema::Block& block, std::string_view page,
                                   const PageRules& rules);

}  // namespace tf::docs

#endif  // PKG_TF_DOCS_CHECK_DOCS_CHECK_H_
