// The reference sections of the documentation, generated from the schema's
// descriptions so that what an attribute means is written once, beside its
// declaration. A page keeps its own prose and examples; only the part
// between the two marker lines is generated:
//
//   <!-- BEGIN reference generated from the schema by scripts/generate-docs.sh -->
//   ## Argument reference
//   - `name` (String, required): The rule's name.
//   ...
//   <!-- END generated reference -->
//
// Arguments are what a configuration can set, required before optional and
// attributes before blocks, each group in name order; a block's members are
// list items indented under it. Attributes are what only the provider sets
// (computed ones, `id` among them). Long items wrap at 80 columns. The
// output follows the layout that docs_check.h reads.
//
// Thread-safety: pure functions.
#ifndef PKG_TF_DOCS_CHECK_REFERENCE_DOCS_H_
#define PKG_TF_DOCS_CHECK_REFERENCE_DOCS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "framework/sdk/provider.h"
#include "framework/sdk/schema.h"

namespace tf::docs {

inline constexpr std::string_view kBeginGenerated =
    "<!-- BEGIN reference generated from the schema by scripts/generate-docs.sh -->";
inline constexpr std::string_view kEndGenerated = "<!-- END generated reference -->";

// "## Argument reference" and, with `attribute_section`, "## Attribute
// reference" for `block`, ending with a line break.
std::string ReferenceSections(const framework::Block& block, bool attribute_section);

// `page` with the text between its marker lines replaced by `generated`.
// kInvalidArgument when the page lacks either marker, or has them in the
// wrong order.
base::StatusOr<std::string> WithGeneratedReference(std::string_view page,
                                                   std::string_view generated);

// A page of docs/ that documents part of the schema.
struct ReferencePage {
  std::string path;        // relative to docs/, e.g. "resources/compute_group.md"
  framework::Block block;  // as Terraform sees it, `id` included
  bool attribute_section = true;
  // For a page that does not exist yet (NewPage): its heading, e.g.
  // "qz_compute_group (resource)", the type's description, and the first
  // line of its example, e.g. `resource "qz_compute_group" "example"`.
  std::string title;
  std::string description;
  std::string example_opening;
};

// The provider block's page (index.md) and one page per resource type and
// data source, named as docs_check.h says.
std::vector<ReferencePage> ReferencePages(const framework::Provider& provider);

// The text of `page` for a type that has no page yet: its heading, its
// description, an example block of the type with no arguments, for the
// author to fill in, and the marker lines around the generated sections.
std::string NewPage(const ReferencePage& page);

}  // namespace tf::docs

#endif  // PKG_TF_DOCS_CHECK_REFERENCE_DOCS_H_
