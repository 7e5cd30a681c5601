/*
 * Checks which attribute paths force a resource to be replaced. A fixed prior object is compared
 * with planned ones that differ from it in chosen fields, and the resulting paths are mostly
 * compared as dotted text. Separate tests cover null objects and the exact types of the path
 * steps.
 */
#include "framework/sdk/plan.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace framework {
namespace {

Value Str(const char* s) { return Value::String(s); }

// `zone` and the `region` of each placement and the `device` of each volume
// cannot change in place; the rest can.
const Block& Site() {
  // Built once and returned by reference. labels marks nothing at any depth, so it shows that
  // changes in such blocks are ignored.
  static const Block block{
      {"id", Schema::String().Optional().Computed()},
      {"name", Schema::String().Required()},
      {"zone", Schema::String().Required().RequiresReplace()},
      {"placement",
       Schema::ListOfBlocks(Block{
                                {"region", Schema::String().Optional().RequiresReplace()},
                                {"note", Schema::String().Optional()},
                            })
           .Optional()},
      {"volume", Schema::SetOfBlocks(Block{
                                         {"device", Schema::String().Required().RequiresReplace()},
                                         {"size", Schema::Int().Optional()},
                                     })
                     .Optional()},
      {"labels", Schema::ListOfBlocks(Block{{"text", Schema::String().Optional()}}).Optional()},
  };
  return block;
}

// The region is a Value and not a string so that a case can pass null. The note defaults to "" and
// not null, which keeps items equal unless a case changes it.
Value Placement(Value region, const char* note = "") {
  return Value::Object({{"region", std::move(region)}, {"note", Str(note)}});
}

Value Volume(const char* device, int64_t size) {
  return Value::Object({{"device", Str(device)}, {"size", Value::Int(size)}});
}

// The defaults describe the prior object. A case names only the fields it changes, and an empty
// initialiser gives an object equal to the prior one.
struct SiteValues {
  Value zone = Str("a");
  Value name = Str("web");
  Value placement = Value::List({Placement(Str("eu"))});
  Value volume = Value::Set({Volume("sda", 10), Volume("sdb", 20)});
  Value labels = Value::List({});
};

Value SiteValue(SiteValues v) {
  return Value::Object({{"id", Str("s-1")},
                        {"name", std::move(v.name)},
                        {"zone", std::move(v.zone)},
                        {"placement", std::move(v.placement)},
                        {"volume", std::move(v.volume)},
                        {"labels", std::move(v.labels)}});
}

// Text makes the table easy to read but hides whether a step was a name or an index; the last test
// checks that.
std::vector<std::string> PathTexts(const std::vector<AttributePath>& paths) {
  std::vector<std::string> out;
  for (const AttributePath& p : paths) out.push_back(PathToString(p));
  return out;
}

TEST(RequiresReplacePathsTest, NamesTheMarkedAttributesThatChange) {
  struct Case {
    const char* name;
    SiteValues planned;
    std::vector<std::string> want;
  };
  // Added list items show both outcomes: one with region "us" reports "placement", while one with
  // a null region reports nothing. In the volume set, changing the size of "sdb" from 20 to 30 is
  // ignored, but replacing it with "sdc" reports the set as a whole. The last case lists zone
  // first yet expects placement, volume, zone, because paths follow the order of the schema's
  // attribute names.
  const std::vector<Case> cases = {
      {"unchanged", {}, {}},
      {"an unmarked attribute", {.name = Str("api")}, {}},
      {"a marked attribute", {.zone = Str("b")}, {"zone"}},
      {"a marked attribute not yet known", {.zone = Value::Unknown()}, {"zone"}},
      {"a marked attribute emptied", {.zone = Str("")}, {"zone"}},
      {"in a list of blocks, by index",
       {.placement = Value::List({Placement(Str("us"))})},
       {"placement.0.region"}},
      {"an unmarked attribute of a list item",
       {.placement = Value::List({Placement(Str("eu"), "moved")})},
       {}},
      {"a list item added that sets the marked attribute",
       {.placement = Value::List({Placement(Str("eu")), Placement(Str("us"))})},
       {"placement"}},
      {"a list item added without it",
       {.placement = Value::List({Placement(Str("eu")), Placement(Value(), "spare")})},
       {}},
      {"a list item removed", {.placement = Value::List({})}, {"placement"}},
      {"a list of blocks not yet known", {.placement = Value::Unknown()}, {"placement"}},
      {"a set item's unmarked attribute",
       {.volume = Value::Set({Volume("sda", 10), Volume("sdb", 30)})},
       {}},
      {"a set item's marked attribute",
       {.volume = Value::Set({Volume("sda", 10), Volume("sdc", 20)})},
       {"volume"}},
      {"a set item removed", {.volume = Value::Set({Volume("sda", 10)})}, {"volume"}},
      {"blocks without marked attributes",
       {.labels = Value::List({Value::Object({{"text", Str("x")}})})},
       {}},
      {"several, in name order",
       {.zone = Str("b"),
        .placement = Value::List({Placement(Str("us"))}),
        .volume = Value::Set({Volume("sdz", 10)})},
       {"placement.0.region", "volume", "zone"}},
  };
  // One prior serves all cases, so each expected path stems from the planned fields alone.
  const Value prior = SiteValue({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PathTexts(RequiresReplacePaths(Site(), prior, SiteValue(c.planned))), c.want);
  }
}

TEST(RequiresReplacePathsTest, NoneForACreateOrADestroy) {
  // The other side is null in both calls, so neither has a second object whose marked attributes
  // could be compared.
  const Value site = SiteValue({.zone = Str("b")});
  EXPECT_TRUE(RequiresReplacePaths(Site(), Value(), site).empty());
  EXPECT_TRUE(RequiresReplacePaths(Site(), site, Value()).empty());
}

TEST(RequiresReplacePathsTest, TheStepsAreNamesAndIndexes) {
  // Only the region of the one placement changes, from "eu" to "us", so a single path of three
  // steps is expected.
  std::vector<AttributePath> paths = RequiresReplacePaths(
      Site(), SiteValue({}), SiteValue({.placement = Value::List({Placement(Str("us"))})}));
  ASSERT_EQ(paths.size(), 1u);
  // The index must be an int64_t: a step holding the string "0" would print the same text but
  // compare unequal.
  EXPECT_EQ(paths[0], (AttributePath{std::string("placement"), int64_t{0}, std::string("region")}));
}

}  // namespace
}  // namespace framework
