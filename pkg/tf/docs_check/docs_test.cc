// The user documentation against the schema that Terraform gets: every
// attribute and block documented where a user looks for it, nothing
// documented that does not exist, an example on every page. Page naming and
// layout rules are in docs_check.h.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/sdk/provider.h"
#include "framework/sdk/schema.h"
#include "framework/tf5server/provider_service.h"
#include "framework/tf5server/schema_proto.h"
#include "pkg/tf/docs_check/docs_check.h"
#include "pkg/tf/docs_check/reference_docs.h"
#include "pkg/tf/provider.h"

namespace tf::docs {
namespace {

using framework::Block;
using framework::Schema;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string rather than an error, so callers that must
// tell the two apart check for existence or emptiness themselves.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The schemas as GetSchema sends them, with what the server adds (`id`).
tfplugin5::GetProviderSchema::Response SchemaOf(const framework::Provider& provider) {
  // The service gets its own shared copy of the provider, so the caller's object need not outlive
  // the call.
  auto service =
      framework::NewProviderService(std::make_shared<const framework::Provider>(provider));
  tfplugin5::GetProviderSchema::Request request;
  tfplugin5::GetProviderSchema::Response response;
  EXPECT_TRUE(service->GetSchema(nullptr, &request, &response).ok());
  return response;
}

// Every fault of the docs in `docs_dir`, each prefixed with its page.
std::vector<std::string> CheckDocs(const framework::Provider& provider, const fs::path& docs_dir) {
  // Must stay alive for the whole function: the `types` pointers below refer to maps inside this
  // response.
  const auto schema = SchemaOf(provider);
  std::vector<std::string> faults;
  auto check = [&](const fs::path& page, const tfplugin5::Schema::Block& block,
                   const PageRules& rules) {
    // A missing page is one fault; checking empty text instead would report every attribute of the
    // type.
    if (!fs::exists(page)) {
      faults.push_back(page.string() + ": missing");
      return;
    }
    for (const std::string& fault : CheckPage(block, ReadFile(page), rules)) {
      faults.push_back(page.string() + ": " + fault);
    }
  };
  // The provider block has nothing that a refresh stores, so its page may do without an attribute
  // section.
  check(docs_dir / "index.md", schema.provider().block(),
        {.example_needle = "provider \"marlock-rvo\"", .needs_attribute_section = false});

  struct Kind {
    std::string dir;
    std::string keyword;
    const google::protobuf::Map<std::string, tfplugin5::Schema>* types;
  };
  const Kind kinds[] = {{"resources", "resource", &schema.resource_schemas()},
                        {"data-sources", "data", &schema.data_source_schemas()}};
  for (const Kind& kind : kinds) {
    // File names that registered types account for. It first reveals two types that share a page
    // and afterwards files that belong to no type.
    std::set<std::string> pages;
    for (const auto& [type, type_schema] : *kind.types) {
      const std::string page = PageName(type) + ".md";
      // Dropping the prefix can make names collide: `a_rule` and `b_rule` would both map to
      // rule.md. The page is still checked against both types after this fault.
      if (!pages.insert(page).second) {
        faults.push_back(kind.dir + "/" + page + ": more than one type maps to this page");
      }
      // For a resource `qz_gateway` the needle is `resource "qz_gateway"`. The closing quote keeps
      // an example of a longer type name from counting.
      check(docs_dir / kind.dir / page, type_schema.block(),
            {.example_needle = kind.keyword + " \"" + type + "\""});
    }
    // directory_iterator throws on a directory that does not exist. Pages expected in it have
    // already been reported as missing by the loop above.
    if (!fs::is_directory(docs_dir / kind.dir)) continue;
    for (const auto& file : fs::directory_iterator(docs_dir / kind.dir)) {
      if (!pages.contains(file.path().filename().string())) {
        faults.push_back(file.path().string() + ": documents no registered type");
      }
    }
  }
  return faults;
}

TEST(DocsTest, EveryPageMatchesTheProvidersSchema) {
  EXPECT_THAT(CheckDocs(Provider(), DOCS_DIR), IsEmpty());
}

// The reference sections are the schema's descriptions: a description
// changed without regenerating the pages fails here.
TEST(DocsTest, TheReferenceSectionsAreUpToDate) {
  // Collected rather than asserted one by one, so a single run lists each page that needs
  // regenerating.
  std::vector<std::string> stale;
  for (const ReferencePage& page : ReferencePages(Provider())) {
    const std::string text = ReadFile(fs::path(DOCS_DIR) / page.path);
    // Only the marked part of the page is rebuilt; comparing the result with the whole text
    // therefore ignores hand-written prose outside the markers.
    auto generated =
        WithGeneratedReference(text, ReferenceSections(page.block, page.attribute_section));
    if (!generated.ok()) {
      stale.push_back(page.path + ": " + generated.status().message());
    } else if (*generated != text) {
      stale.push_back(page.path + ": out of date; run scripts/generate-docs.sh");
    }
  }
  EXPECT_THAT(stale, IsEmpty());
}

// Guards the check itself: if CheckDocs stopped noticing gaps, the tests that expect no faults
// would go on passing. The new attribute goes into a copy of the provider, and covers both an
// optional and a computed one.
TEST(DocsTest, AnAttributeAddedWithoutDocsIsReported) {
  framework::Provider provider = Provider();
  provider.schema.Add("added_without_docs", Schema::String().Optional());
  for (auto& [type, resource] : provider.resources) {
    resource.schema.Add("added_without_docs", Schema::String().Optional());
  }
  for (auto& [type, source] : provider.data_sources) {
    source.schema.Add("added_without_docs", Schema::Int().Computed());
  }
  const std::vector<std::string> faults = CheckDocs(provider, DOCS_DIR);
  // One fault for the provider block and one for each resource and data source. The sum holds only
  // while the real docs have no other faults, so a failure of EveryPageMatchesTheProvidersSchema
  // shows up here too.
  EXPECT_EQ(faults.size(), 1 + provider.resources.size() + provider.data_sources.size())
      << ::testing::PrintToString(faults);
  for (const std::string& fault : faults) EXPECT_THAT(fault, HasSubstr("`added_without_docs`"));
}

// A type registered without a page gets one from the generator that the
// check accepts at once, and that regenerates to itself.
TEST(DocsTest, ANewPageIsCompleteForTheCheck) {
  // The schema as the server sends it, to check pages that are generated from the provider's own
  // blocks. This ties the two representations together.
  const auto schema = SchemaOf(Provider());
  for (const ReferencePage& page : ReferencePages(Provider())) {
    SCOPED_TRACE(page.path);
    const std::string text = NewPage(page);
    EXPECT_THAT(text, HasSubstr("# " + page.title + "\n"));
    EXPECT_THAT(text, HasSubstr("```hcl\n" + page.example_opening + " {\n}\n```\n"));
    auto regenerated =
        WithGeneratedReference(text, ReferenceSections(page.block, page.attribute_section));
    // Fatal because the next line dereferences the result.
    ASSERT_TRUE(regenerated.ok()) << regenerated.status().message();
    EXPECT_EQ(*regenerated, text);
    // The index page describes the provider block, which has no entry in the type maps that the
    // lookup below uses.
    if (page.path == "index.md") continue;
    const bool resource = page.path.starts_with("resources/");
    // The title carries the type name up to the first space: in "qz_x (resource)" the space is at
    // 4, so substr(0, 4) gives "qz_x".
    const std::string type =
        page.title.substr(0, page.title.find(' '));  // "qz_x (resource)" -> "qz_x"
    const tfplugin5::Schema& type_schema =
        resource ? schema.resource_schemas().at(type) : schema.data_source_schemas().at(type);
    EXPECT_THAT(CheckPage(type_schema.block(), text,
                          {.example_needle = (resource ? "resource \"" : "data \"") + type + "\""}),
                IsEmpty());
  }
}

// The opening texts that list the types in prose name every registered one.
TEST(DocsTest, TheOverviewsNameEveryType) {
  // A type that is both a resource and a data source appears twice in the list, which only repeats
  // the same search.
  const framework::Provider provider = Provider();
  std::vector<std::string> types;
  for (const auto& [type, unused] : provider.resources) types.push_back(type);
  for (const auto& [type, unused] : provider.data_sources) types.push_back(type);
  for (const fs::path& overview :
       {fs::path(DOCS_DIR) / "index.md", fs::path(DOCS_DIR).parent_path() / "README.md"}) {
    const std::string text = ReadFile(overview);
    // ReadFile returns empty text for a missing file; stopping here gives one clear failure
    // instead of one for each type.
    ASSERT_FALSE(text.empty()) << overview;
    for (const std::string& type : types) {
      // The backticks on both sides demand the exact name, so a mention of `qz_gateway_rule` does
      // not count as naming `qz_gateway`.
      EXPECT_THAT(text, HasSubstr("`" + type + "`")) << overview << " does not name " << type;
    }
  }
}

// Covers a hyphen inside the prefix, which does not end it, and underscores after the first, which
// stay in the page name.
TEST(DocsTest, PageNamesDropTheProviderPrefix) {
  EXPECT_EQ(PageName("qz_gateway"), "gateway");
  EXPECT_EQ(PageName("marlock-rvo_slumberwatch_rule"), "slumberwatch_rule");
  EXPECT_EQ(PageName("qz_compute_group"), "compute_group");
}

// A small schema with every shape a page describes: arguments, a nested
// block, a computed list of objects and the server's `id`.
tfplugin5::Schema::Block FixtureSchema() {
  // Flattens to seven paths: `id`, `name`, `tag`, `tag.key`, `tag.value`, `items` and
  // `items.name`. The fault counts in the case table below depend on exactly this set, so a new
  // attribute here needs a line in the fixture page as well.
  Block tag{{"key", Schema::String().Required()}, {"value", Schema::String().Optional()}};
  Block item{{"name", Schema::String().Computed()}};
  Block block{{"name", Schema::String().Required()},
              {"tag", Schema::ListOfBlocks(tag).Optional()},
              {"items", Schema::ListOfBlocks(item).Computed()}};
  tfplugin5::Schema::Block out;
  framework::BlockToProto(framework::WithIdAttribute(block), &out);
  return out;
}

// The text that the check looks for is `resource "x_thing"`. The level-one heading selects neither
// reference section.
constexpr char kExample[] = R"(# x_thing

```hcl
resource "x_thing" "a" {
  name = "n"
}
```
)";

// The description of `value` runs on to an indented second line, which must not be taken for an
// item or end the list.
constexpr char kArguments[] = R"(
## Argument reference

- `name` (String, required): the name.
- `tag` (Block list, optional): tags.
  - `key` (String, required)
  - `value` (String, optional): the value;
    it may be empty.
)";

constexpr char kAttributes[] = R"(
## Attribute reference

- `id` (String)
- `items` (List of Object): each has
  - `name` (String)
)";

// Each case changes one thing in a complete page and names the faults that must follow, which pins
// down both what is reported and what is tolerated.
TEST(DocsCheckTest, ReportsWhatThePageGetsWrong) {
  const std::string complete = std::string(kExample) + kArguments + kAttributes;
  // Replaces the first occurrence only, so a text found in both sections changes under the
  // arguments, which come first. A text that is not found fails the test; otherwise the case would
  // silently check an unchanged page.
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  struct Case {
    std::string name;
    std::string page;
    std::vector<std::string> faults;  // substrings, one per expected fault
  };
  // The paragraph case shows how counts arise: "Tags have:" at column 0 empties the item stack, so
  // `key` and `value` become top-level names. That gives two missing paths, `tag.key` and
  // `tag.value`, and two unknown ones, `key` and `value`: four faults.
  const Case cases[] = {
      {"complete", complete, {}},
      {"nested items under a heading naming the block",
       std::string(kExample) +
           std::string(kArguments).substr(0, std::string(kArguments).find("  - `key`")) +
           "\n### Nested block `tag`\n\n- `key` (String)\n- `value` (String)\n" + kAttributes,
       {}},
      {"names sharing one item",
       replace(complete,
               "  - `key` (String, required)\n  - `value` (String, optional): the value;\n",
               "  - `key`, `value` (String): the tag;\n"),
       {}},
      {"windows line ends",
       replace(complete, "\n- `id` (String)\n", "\r\n- `id` (String)\r\n"),
       {}},
      {"nested argument missing",
       replace(complete,
               "  - `value` (String, optional): the value;\n"
               "    it may be empty.\n",
               ""),
       {"`tag.value` is an argument but not under"}},
      {"top-level argument missing",
       replace(complete, "- `name` (String, required): the name.\n", ""),
       {"`name` is an argument but not under"}},
      {"optional and computed attribute in neither section",
       replace(complete, "- `id` (String)\n", ""),
       {"`id` is not documented"}},
      {"optional and computed attribute as an argument",
       replace(replace(complete, "- `id` (String)\n", ""), "- `name` (String",
               "- `id` (String)\n- `name` (String"),
       {}},
      {"documents what does not exist",
       replace(complete, "  - `key`", "  - `colour` (String)\n  - `key`"),
       {"`tag.colour` is documented but the schema has no such attribute"}},
      // `value` then belongs to `key`.
      {"nested item not indented under its block",
       replace(complete, "  - `key`", "- `key`"),
       {"`tag.key` is an argument but not under", "`tag.value` is an argument but not under",
        "`key` is documented but the schema has no", "`key.value` is documented but the schema"}},
      {"a paragraph ends the list",
       replace(complete, "  - `key`", "Tags have:\n  - `key`"),
       {"`tag.key` is an argument but not under", "`tag.value` is an argument but not under",
        "`key` is documented but the schema has no", "`value` is documented but the schema"}},
      {"read-only attribute listed as an argument",
       replace(complete, "- `tag` (Block", "- `items` (List)\n- `tag` (Block"),
       {"`items` cannot be set but is under \"Argument reference\""}},
      {"names in code blocks do not count",
       replace(complete, "- `id` (String)\n", "```\n- `id` (String)\n```\n"),
       {"`id` is not documented"}},
      {"names outside the reference sections do not count",
       replace(complete, "## Attribute reference\n\n- `id` (String)\n",
               "## Import\n\n- `id` (String)\n\n## Attribute reference\n\n"),
       {"`id` is not documented"}},
      {"no example", replace(complete, "```hcl", "```text"), {"no ```hcl example"}},
      {"example of another type",
       replace(complete, "x_thing\" \"a\"", "x_other\" \"a\""),
       {"no ```hcl example"}},
      {"no attribute section",
       std::string(kExample) + kArguments,
       {"no \"Attribute reference\" section", "`id` is not documented", "`items` is read back",
        "`items.name` is read back"}},
  };
  const tfplugin5::Schema::Block schema = FixtureSchema();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> faults =
        CheckPage(schema, c.page, {.example_needle = "resource \"x_thing\""});
    // Must be fatal and come first: the loop uses the same index for the expected list. Equal
    // sizes also catch faults that no expectation covers.
    ASSERT_EQ(faults.size(), c.faults.size()) << ::testing::PrintToString(faults);
    for (size_t i = 0; i < faults.size(); ++i) {
      bool found = false;
      // Looks through all faults, so the order in which CheckPage reports them does not matter to
      // the table.
      for (const std::string& f : faults) found = found || f.find(c.faults[i]) != std::string::npos;
      EXPECT_TRUE(found) << c.faults[i] << " not in " << ::testing::PrintToString(faults);
    }
  }
}

// --- The generator -----------------------------------------------------------------

// The fixture's shapes, with descriptions and a sensitive argument.
Block DescribedFixture() {
  // Two levels of nesting, `volume.ebs.size`, so that the generator has to indent more than once.
  Block ebs{{"size", Schema::Int().Optional().Description("Size in GiB.")}};
  Block volume{{"device", Schema::String().Required().Description("Device name.")},
               {"ebs", Schema::SingleBlock(ebs).Optional().Description("EBS settings.")}};
  Block item{{"name", Schema::String().Computed().Description("The item's name.")}};
  return framework::WithIdAttribute(Block{
      {"name", Schema::String().Required().Description("The name.")},
      {"key", Schema::String().Optional().Sensitive().Description("The key.")},
      {"zones", Schema::SetOf(framework::ValueType::kString).Optional().Description("Zones.")},
      {"volume", Schema::SetOfBlocks(volume).Optional().Description("Volumes, any number.")},
      {"items", Schema::ListOfBlocks(item).Computed().Description("What was found.")},
  });
}

// Compares the full text, so order, labels and blank lines are all fixed. Each level indents by
// two more spaces, which ReadPage turns back into paths: `size` at 4 under `ebs` at 2 under
// `volume` at 0 is `volume.ebs.size`.
TEST(ReferenceDocsTest, WritesArgumentsAndAttributesFromTheDescriptions) {
  EXPECT_EQ(ReferenceSections(DescribedFixture(), true),
            "## Argument reference\n\n"
            "- `name` (String, required): The name.\n"
            "- `key` (String, optional, sensitive): The key.\n"
            "- `zones` (Set of String, optional): Zones.\n"
            "- `volume` (Block Set, optional): Volumes, any number.\n"
            "  - `device` (String, required): Device name.\n"
            "  - `ebs` (Block, optional): EBS settings.\n"
            "    - `size` (Number, optional): Size in GiB.\n"
            "\n## Attribute reference\n\n"
            "- `id` (String): The identifier that the provider sets for this object.\n"
            "- `items` (List of Object): What was found.\n"
            "  - `name` (String): The item's name.\n");
  // An empty block still gets its argument heading, because CheckPage reports a page without one
  // even when there is nothing to document.
  EXPECT_EQ(ReferenceSections(Block{}, false), "## Argument reference\n\nNone.\n");
}

// A lookup key that the provider fills when the configuration gives the
// other one is both an argument and an attribute.
TEST(ReferenceDocsTest, OptionalAndComputedKeysAreInBothSections) {
  // `id` is declared here as a number, and the expected text shows that WithIdAttribute leaves a
  // declared `id` as it is instead of putting its string version in place.
  const Block lookup = framework::WithIdAttribute(Block{
      {"id", Schema::Int().Optional().Computed().Description("The number.")},
      {"name", Schema::String().Optional().Computed().Description("The name.")},
      {"kind", Schema::String().Computed().Description("The kind.")},
  });
  // The arguments appear as declared, but the attributes are in name order: `kind` comes before
  // `name` although it is declared after it.
  EXPECT_EQ(ReferenceSections(lookup, true),
            "## Argument reference\n\n"
            "- `id` (Number, optional): The number.\n"
            "- `name` (String, optional): The name.\n"
            "\n## Attribute reference\n\n"
            "- `id` (Number): The number.\n"
            "- `kind` (String): The kind.\n"
            "- `name` (String): The name.\n");
}

// A continuation line that began with a dash, a hash or "1." would be read by Markdown as a new
// item or heading, so the wrapping has to break elsewhere.
TEST(ReferenceDocsTest, WrapsLongItemsWithoutStartingAListOrHeading) {
  const std::string words =
      "Long enough to wrap: it names - a dash, # a hash and 1. a number that must not begin a "
      "line, and still more words to fill the line.";
  const std::string text =
      ReferenceSections(Block{{"a", Schema::String().Optional().Description(words)}}, false);
  std::istringstream lines(text);
  std::string line;
  std::string rejoined;
  int item_lines = 0;
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), 80u) << line;
    // Counting starts at the item's first line; indented lines count as its continuation only
    // after that.
    if (line.rfind("- `a`", 0) == 0 || (item_lines > 0 && line.rfind("  ", 0) == 0)) {
      ++item_lines;
      if (item_lines > 1) {
        const char first = line[line.find_first_not_of(' ')];
        EXPECT_EQ(std::string("-*+#>|1").find(first), std::string::npos) << line;
      }
      // Joins the lines with single spaces, undoing the wrap so that the text can be compared with
      // the original words.
      rejoined += (rejoined.empty() ? "" : " ") + line.substr(line.find_first_not_of(' '));
    }
  }
  // Without at least one continuation line the checks on first characters would never have run.
  EXPECT_GT(item_lines, 1);
  EXPECT_EQ(rejoined, "- `a` (String, optional): " + words);
}

// What the generator writes is what the docs check reads: a page made of an
// example and the generated sections is complete.
TEST(ReferenceDocsTest, TheCheckAcceptsWhatTheGeneratorWrites) {
  tfplugin5::Schema::Block proto;
  framework::BlockToProto(DescribedFixture(), &proto);
  // The same block feeds both sides, as a proto for the check and as a Block for the generator, so
  // a mismatch in labels, nesting or section choice appears as a fault.
  const std::string page =
      std::string(kExample) + "\n" + ReferenceSections(DescribedFixture(), true);
  EXPECT_THAT(CheckPage(proto, page, {.example_needle = "resource \"x_thing\""}), IsEmpty());
}

// Text before and after the markers must survive byte for byte, and the markers themselves stay,
// since the next regeneration needs them to find its place.
TEST(ReferenceDocsTest, ReplacesOnlyTheMarkedPart) {
  const std::string page = "# Title\n\nProse.\n\n" + std::string(kBeginGenerated) + "\n\nold\n\n" +
                           std::string(kEndGenerated) + "\n\n## Import\n\nHand-written.\n";
  auto updated = WithGeneratedReference(page, "new\n");
  ASSERT_TRUE(updated.ok()) << updated.status().message();
  EXPECT_EQ(*updated, "# Title\n\nProse.\n\n" + std::string(kBeginGenerated) + "\n\nnew\n\n" +
                          std::string(kEndGenerated) + "\n\n## Import\n\nHand-written.\n");
  // Regenerating changes nothing more.
  EXPECT_EQ(*WithGeneratedReference(*updated, "new\n"), *updated);

  // Three unusable layouts: no markers, a begin without an end, and an end before its begin. Each
  // must be refused with an error rather than produce a damaged page.
  for (const std::string& broken :
       {std::string("# No markers\n"), "x\n" + std::string(kBeginGenerated) + "\n",
        std::string(kEndGenerated) + "\n" + std::string(kBeginGenerated) + "\n"}) {
    auto result = WithGeneratedReference(broken, "new\n");
    ASSERT_FALSE(result.ok()) << broken;
    EXPECT_EQ(result.status().code(), base::StatusCode::kInvalidArgument);
  }
}

}  // namespace
}  // namespace tf::docs
