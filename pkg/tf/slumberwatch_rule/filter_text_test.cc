/*
 * Pins both directions of the filter text: tables of cases compare the writer's output byte for
 * byte and the reader's result as a whole filter, and a round trip joins the two. The cases are
 * structs fed to parameterised tests, and their names become the test suffixes. Error cases
 * compare complete messages, including ones worded by toml++.
 */
#include "pkg/tf/slumberwatch_rule/filter_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tf {
namespace {

using Tags = std::map<std::string, std::string>;
using Ids = std::optional<std::vector<std::string>>;

// Lists left out default to std::nullopt, which differs from List{}: the first means the key is
// absent, the second that it is there with no items.
ObjectsFilter Filter(Ids ids, Tags tags = {}, Ids regions = std::nullopt, Ids groups = std::nullopt,
                     std::string vpc = "") {
  ObjectsFilter filter;
  filter.IDs = std::move(ids);
  filter.Tags = std::move(tags);
  filter.Regions = std::move(regions);
  filter.ResourceGroups = std::move(groups);
  filter.VpcID = std::move(vpc);
  return filter;
}
using List = std::vector<std::string>;

struct WriteCase {
  const char* name;
  Ids ids;
  Tags tags;
  std::string want;
};

class WriteFilterTextTest : public testing::TestWithParam<WriteCase> {};

// A case sets just IDs and Tags, so the other members keep their defaults and each expected text
// has an empty vpc_id.
TEST_P(WriteFilterTextTest, WritesExactBytes) {
  ObjectsFilter filter;
  filter.IDs = GetParam().ids;
  filter.Tags = GetParam().tags;
  auto text = WriteFilterText(filter);
  // Stops here on failure, since *text below needs a value.
  ASSERT_TRUE(text.ok()) << text.status().message();
  EXPECT_EQ(*text, GetParam().want);
}

// Keys sort by byte, so Name (N is 0x4E) precedes env (e is 0x65). In OtherControlCharacters the
// literal is split because a hex escape swallows every hex digit after it: \x01b in one piece
// would be a single escape. Its length of 6 counts a, b, c and the three control bytes. The
// function at the end supplies gtest's suffix, so case names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteFilterTextTest,
    testing::Values(
        WriteCase{"OneId",
                  std::vector<std::string>{"i-1"},
                  {},
                  "id = [\"i-1\"]\nvpc_id = \"\"\n\n[tags]\n"},
        WriteCase{"TagsInByteOrder",
                  std::nullopt,
                  {{"env", "prod"}, {"Name", "web"}},
                  "vpc_id = \"\"\n\n[tags]\n  Name = \"web\"\n  env = \"prod\"\n"},
        WriteCase{"NothingFilled", std::nullopt, {}, "vpc_id = \"\"\n\n[tags]\n"},
        // One element that keeps its comma; an empty id is still an element.
        WriteCase{"IdWithComma",
                  std::vector<std::string>{"i-1,i-2"},
                  {},
                  "id = [\"i-1,i-2\"]\nvpc_id = \"\"\n\n[tags]\n"},
        WriteCase{
            "EmptyId", std::vector<std::string>{""}, {}, "id = [\"\"]\nvpc_id = \"\"\n\n[tags]\n"},
        WriteCase{"SeveralIds",
                  std::vector<std::string>{"a", "b"},
                  {},
                  "id = [\"a\", \"b\"]\nvpc_id = \"\"\n\n[tags]\n"},
        WriteCase{"ValueEscapes",
                  std::nullopt,
                  {{"k", "say \"hi\"\n\tC:\\dir\r"}},
                  "vpc_id = \"\"\n\n[tags]\n  k = \"say \\\"hi\\\"\\n\\tC:\\\\dir\\r\"\n"},
        WriteCase{"OtherControlCharacters",
                  std::nullopt,
                  {{"k", std::string("a\x01"
                                     "b\x7f"
                                     "c\x1f",
                                     6)}},
                  "vpc_id = \"\"\n\n[tags]\n  k = \"a\\u0001b\\u007Fc\\u001F\"\n"},
        WriteCase{"UnicodeUnchanged",
                  std::nullopt,
                  {{"k", "caf\xc3\xa9"}},
                  "vpc_id = \"\"\n\n[tags]\n  k = \"caf\xc3\xa9\"\n"},
        WriteCase{"BareKeyCharacters",
                  std::nullopt,
                  {{"A-z_09", "v"}},
                  "vpc_id = \"\"\n\n[tags]\n  A-z_09 = \"v\"\n"},
        WriteCase{"QuotedKeys",
                  std::nullopt,
                  {{"a b", "1"}, {"app.tier", "2"}, {"say\"x", "3"}, {"caf\xc3\xa9", "4"}},
                  "vpc_id = \"\"\n\n[tags]\n  \"a b\" = \"1\"\n  \"app.tier\" = \"2\"\n"
                  "  \"caf\xc3\xa9\" = \"4\"\n  \"say\\\"x\" = \"3\"\n"},
        // A backslash or line break in a key is escaped like in a value:
        // raw, the reader would take it for an escape or refuse the text.
        WriteCase{"KeyEscapes",
                  std::nullopt,
                  {{"a\\b", "1"}, {"l\n2", "2"}},
                  "vpc_id = \"\"\n\n[tags]\n  \"a\\\\b\" = \"1\"\n  \"l\\n2\" = \"2\"\n"}),
    [](const testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

// A plain TEST beside a TEST_P of the same suite name: this one runs as
// WriteFilterTextTest.EmptyKeyFails, while the table runs under the Cases/ prefix.
TEST(WriteFilterTextTest, EmptyKeyFails) {
  ObjectsFilter filter;
  // The empty key sorts first in the map, so the writer fails before it reaches ok.
  filter.Tags = {{"", "v"}, {"ok", "v"}};
  auto text = WriteFilterText(filter);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.status().message(), "toml: key names cannot be empty");
}

// Pins the order of all the top-level keys, and that a list which is set but empty is written as
// [] instead of being dropped.
TEST(WriteFilterTextTest, WritesRegionsAndGroupsBeforeVpc) {
  ObjectsFilter filter;
  filter.IDs = std::vector<std::string>{"i"};
  filter.Regions = std::vector<std::string>{"eu-west-1"};
  filter.ResourceGroups = std::vector<std::string>{};
  filter.VpcID = "vpc-1";
  auto text = WriteFilterText(filter);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "id = [\"i\"]\nregions = [\"eu-west-1\"]\nresource_groups = []\nvpc_id = \"vpc-1\"\n"
            "\n[tags]\n");
}

// What the writer produces, the reader gives back unchanged.
TEST(FilterTextRoundTripTest, ReadsBackWhatWasWritten) {
  // Keys and values that look like TOML themselves, such as [tags] or # not a comment, would
  // change the parse if they went out unquoted. Three tag keys differ only in case and must stay
  // three. The explicit length 9 keeps the NUL and what follows it in the string. None of these
  // filters sets a VpcID.
  const std::vector<ObjectsFilter> filters = {
      Filter(List{"i-1"}),
      Filter(List{"i-1,i-2", "", " spaced "}),
      Filter(std::nullopt),
      Filter(std::nullopt, {{"Name", "web"}, {"name", "lower"}, {"NAME", "upper"}}),
      Filter(std::nullopt, {{"a b", "x y"},
                            {"app.tier", "a.b"},
                            {"q\"uote", "\"quoted\""},
                            {"back\\slash", "C:\\x\\"},
                            {"line\nbreak", "one\ntwo\r\nthree\t"},
                            {"ctrl\x01", std::string("nul\0byte\x1b", 9)},
                            {"caf\xc3\xa9", "\xe2\x9c\x93"},
                            {"[tags]", "= \"x\""},
                            {"#hash", "# not a comment"},
                            {"empty", ""}}),
  };
  for (const ObjectsFilter& want : filters) {
    auto text = WriteFilterText(want);
    ASSERT_TRUE(text.ok()) << text.status().message();
    ObjectsFilter got;
    base::Status read = ReadFilterText(*text, &got);
    ASSERT_TRUE(read.ok()) << read.message() << "\n" << *text;
    // Members are compared one by one, with the text attached, so a failure shows which member was
    // lost.
    EXPECT_EQ(got.IDs, want.IDs) << *text;
    EXPECT_EQ(got.Tags, want.Tags) << *text;
    EXPECT_EQ(got.VpcID, "");
  }
}

// An empty document is valid TOML, so this is a success that names no member, not a parse error.
TEST(ReadFilterTextTest, EmptyTextIsAnEmptyFilter) {
  ObjectsFilter got;
  ASSERT_TRUE(ReadFilterText("", &got).ok());
  EXPECT_EQ(got, ObjectsFilter());
}

struct ReadCase {
  const char* name;
  const char* text;
  ObjectsFilter want;
};

class ReadFilterTextTest : public testing::TestWithParam<ReadCase> {};

// The whole filter is compared, so a member the text doesn't name must still hold its default.
TEST_P(ReadFilterTextTest, Reads) {
  ObjectsFilter got;
  base::Status read = ReadFilterText(GetParam().text, &got);
  ASSERT_TRUE(read.ok()) << read.message();
  EXPECT_EQ(got, GetParam().want);
}

// In ExactKeyWins, Id comes first both in the text and in byte order, so a search that only
// ignored case would return upper. KeysIgnoringCase expects List{} for Regions = [], not
// std::nullopt. In OtherTomlForms the single-quoted string takes its backslash literally, and the
// inline table reads like a [tags] section.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFilterTextTest,
    testing::Values(
        ReadCase{"KeysIgnoringCase", "ID = ['a']\nVPC_Id = 'v'\nRegions = []\n[TAGS]\nk = 'v'\n",
                 Filter(List{"a"}, {{"k", "v"}}, List{}, std::nullopt, "v")},
        ReadCase{"ExactKeyWins", "Id = ['upper']\nid = ['exact']\n", Filter(List{"exact"})},
        ReadCase{"UnknownKeysIgnored", "owner = 3\n[extra]\nx = 1\n", Filter(std::nullopt)},
        ReadCase{"OtherTomlForms",
                 "id = [\"\"\"multi\nline\"\"\", 'lit\\eral']\ntags = { a = \"1\" }\n",
                 Filter(List{"multi\nline", "lit\\eral"}, {{"a", "1"}})},
        ReadCase{"GroupsAndVpc", "resource_groups = ['g']\nvpc_id = 'vpc-1'\n",
                 Filter(std::nullopt, {}, std::nullopt, List{"g"}, "vpc-1")}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

struct ReadErrorCase {
  const char* name;
  const char* text;
  const char* want;
};

class ReadFilterTextErrorTest : public testing::TestWithParam<ReadErrorCase> {};

TEST_P(ReadFilterTextErrorTest, Fails) {
  ObjectsFilter got;
  base::Status read = ReadFilterText(GetParam().text, &got);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.message(), GetParam().want);
}

// The first two messages carry toml++'s own wording and position, so another version of the
// library may need new strings here. The others come from WrongType, which names the member as the
// reader looks for it: Regions = 1 is reported as regions.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFilterTextErrorTest,
    testing::Values(
        ReadErrorCase{
            "NotToml", "id = [\"i-1\"\n",
            "toml: Error while parsing array: encountered end-of-file (line 1, column 13)"},
        ReadErrorCase{"DuplicateKey", "vpc_id = ''\nvpc_id = ''\n",
                      "toml: Error while parsing key-value pair: cannot redefine existing string "
                      "'vpc_id' (line 2, column 10)"},
        ReadErrorCase{"IdNotList", "id = 'i-1'\n",
                      "toml: key \"id\": expected an array of strings, found string"},
        ReadErrorCase{"IdItemNotString", "id = ['a', 2]\n",
                      "toml: key \"id\": expected an array of strings, an item, found integer"},
        ReadErrorCase{"RegionsNotList", "Regions = 1\n",
                      "toml: key \"regions\": expected an array of strings, found integer"},
        ReadErrorCase{"TagsNotTable", "tags = ['a']\n",
                      "toml: key \"tags\": expected a table of strings, found array"},
        ReadErrorCase{"TagValueNotString", "[tags]\nn = 1\n",
                      "toml: key \"tags.n\": expected a string, found integer"},
        ReadErrorCase{"VpcNotString", "vpc_id = true\n",
                      "toml: key \"vpc_id\": expected a string, found boolean"}),
    [](const testing::TestParamInfo<ReadErrorCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tf
