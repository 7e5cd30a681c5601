// The C++ snippets of the resource checklist (framework/README.md), each
// verbatim between "snippet" comments, compiled and run: a snippet that no
// longer compiles fails the build here, and one changed in the README or
// here alone fails ChecklistTest.EverySnippetIsHereAsWritten. The CMake
// snippet must be the compute group's own call.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/sdk/diagnostics.h"
#include "framework/sdk/plan.h"
#include "framework/sdk/provider.h"
#include "framework/sdk/resource_data.h"
#include "pkg/client/json_codec.h"
#include "pkg/tf/compute_group/compute_group_resource.h"
#include "pkg/tf/numeric_id.h"
#include "pkg/tf/operation.h"
#include "pkg/tf/provider.h"
#include "pkg/tf/testing/in_process_provider.h"
#include "standin/standin_server.h"

// Step 1: a record's JSON description. The record is the checklist's own
// copy of client::Capacity, so that the description can be made again here.
namespace client::checklist {

struct Capacity {
  int64_t Max = 0;
  int64_t Min = 0;
  int64_t Desired = 0;
  int64_t Ondemand = 0;
  int64_t Spot = 0;
};
const JsonType* JsonTypeOf(const Capacity*);

// clang-format off
// snippet begin
CLIENT_JSON_RECORD(Capacity, JsonMember<&Capacity::Max>("max"), JsonMember<&Capacity::Min>("min"),
                   JsonMember<&Capacity::Desired>("desired"),
                   JsonMember<&Capacity::Ondemand>("ondemand"), JsonMember<&Capacity::Spot>("spot"))
// snippet end
// clang-format on

}  // namespace client::checklist

// Step 4: the resource definition, on the compute group's own bodies and
// schema function (tf::ComputeGroupSchema, found from this namespace), so
// that it can be compared with the definition the provider registers.
namespace tf::checklist {

// clang-format off
// snippet begin
framework::Resource ComputeGroupResource() {
  return NewResource(ComputeGroupSchema(), {.create = CreateComputeGroup,
                                            .read = ReadComputeGroup,
                                            .update = UpdateComputeGroup,
                                            .del = DeleteComputeGroup,
                                            .import_state = ImportComputeGroup});
}
// snippet end
// clang-format on

// Step 4: an attribute that forces replacement, and an update that reads
// the prior state and a numeric service id, on a note type of the
// checklist's own. RenameNote stands for the type's endpoint.
struct Rename {
  int64_t note_id = 0;
  std::string title;
};
std::vector<Rename> renames;
base::Status RenameNote(const ProviderConfig&, int64_t note_id, const std::string& title) {
  renames.push_back({note_id, title});
  return base::Status::Ok();
}

// clang-format off
// snippet begin
framework::Block NoteSchema() {
  return framework::Block{
      {"org_id", framework::Schema::Int().Required().RequiresReplace().Description(
                     "The organisation that holds the note; changing it replaces the note.")},
      {"title", framework::Schema::String().Required().Description("The note's title.")},
  };
}
// snippet end
// clang-format on

// clang-format off
// snippet begin
base::Status UpdateNote(const framework::Context& ctx, framework::ResourceData& d,
                        const ProviderConfig& c) {
  base::StatusOr<int64_t> note_id = ParseNumericId(d.Id(), "note id");
  if (!note_id.ok()) return note_id.status();
  if (d.String("title") == d.Prior()->String("title")) return base::Status::Ok();
  return RenameNote(c, *note_id, d.String("title"));
}
// snippet end
// clang-format on

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each line without its leading blanks: the README indents its snippets
// under list items, this file by their scope.
std::string Unindented(const std::string& text) {
  std::istringstream in(text);
  std::string out, line;
  while (std::getline(in, line)) {
    out += line.substr(std::min(line.find_first_not_of(' '), line.size())) + "\n";
  }
  return out;
}

// The fenced blocks of `markdown` in `language`, unindented.
std::vector<std::string> FencedBlocks(const std::string& markdown, const std::string& language) {
  std::vector<std::string> blocks;
  std::istringstream in(markdown);
  std::string line, block;
  bool inside = false;
  while (std::getline(in, line)) {
    const std::string bare = Unindented(line);
    if (!inside && bare == "```" + language + "\n") {
      inside = true;
      block.clear();
    } else if (inside && bare == "```\n") {
      inside = false;
      blocks.push_back(block);
    } else if (inside) {
      block += bare;
    }
  }
  return blocks;
}

// The text between the "snippet begin" and "snippet end" lines of this file.
std::vector<std::string> SnippetsHere() {
  const std::string source = ReadFile(CHECKLIST_SOURCE);
  std::vector<std::string> snippets;
  const std::string begin = "// snippet begin\n", end = "// snippet end\n";
  for (size_t at = source.find(begin); at != std::string::npos; at = source.find(begin, at)) {
    at += begin.size();
    size_t stop = source.find(end, at);
    if (stop == std::string::npos) break;
    stop = source.rfind('\n', stop) + 1;  // the end line's own indentation is no part
    snippets.push_back(Unindented(source.substr(at, stop - at)));
  }
  return snippets;
}

// The whole provider_type(...) call of a CMakeLists text, up to the
// parenthesis that closes it and its line break; "" when there is none.
std::string TypeCall(const std::string& cmake) {
  const size_t begin = cmake.find("provider_type(");
  if (begin == std::string::npos) return "";
  int depth = 0;
  for (size_t at = begin; at < cmake.size(); ++at) {
    if (cmake[at] == '(') ++depth;
    if (cmake[at] == ')' && --depth == 0) return cmake.substr(begin, at + 1 - begin) + "\n";
  }
  return "";
}

TEST(ChecklistTest, EverySnippetIsHereAsWritten) {
  const std::string readme = ReadFile(README_PATH);
  ASSERT_FALSE(readme.empty()) << README_PATH;
  const std::vector<std::string> cc = FencedBlocks(readme, "c++");
  EXPECT_EQ(cc, SnippetsHere());

  const std::vector<std::string> cmake = FencedBlocks(readme, "cmake");
  ASSERT_EQ(cmake.size(), 1u);
  EXPECT_EQ(cmake[0], TypeCall(Unindented(ReadFile(COMPUTE_GROUP_CMAKELISTS))));
}

TEST(ChecklistTest, TheRecordsDescriptionEncodesItsMembersInOrder) {
  auto text = client::ToJson(client::checklist::Capacity{5, 1, 2, 1, 1});
  ASSERT_TRUE(text.ok()) << text.status().message();
  EXPECT_EQ(*text, R"({"max":5,"min":1,"desired":2,"ondemand":1,"spot":1})");
}

TEST(ChecklistTest, TheResourceAndItsRegistration) {
  framework::Provider provider;
  // clang-format off
  // snippet begin
  provider.resources.emplace("qz_compute_group", ComputeGroupResource());
  // snippet end
  // clang-format on
  const framework::Resource& registered = provider.resources.at("qz_compute_group");
  // The provider's own registration: the checklist's definition must hold
  // the schema it holds, attribute by attribute.
  const framework::Provider registry = tf::Provider();
  const framework::Resource& real = registry.resources.at("qz_compute_group");
  EXPECT_EQ(registered.schema.ImpliedType(), real.schema.ImpliedType());
  ASSERT_EQ(registered.schema.attributes().size(), real.schema.attributes().size());
  for (const auto& [name, schema] : real.schema.attributes()) {
    SCOPED_TRACE(name);
    const framework::Schema* checklist = registered.schema.Find(name);
    ASSERT_NE(checklist, nullptr);
    EXPECT_EQ(checklist->required, schema.required);
    EXPECT_EQ(checklist->optional, schema.optional);
    EXPECT_EQ(checklist->computed, schema.computed);
    EXPECT_EQ(checklist->description, schema.description);
  }
  EXPECT_TRUE(registered.create && registered.read && registered.update && registered.del &&
              registered.import_state);
  // A body adapted by NewResource answers an unconfigured provider itself.
  framework::ResourceData d(std::make_shared<const framework::Block>(registered.schema),
                            framework::Value(), framework::Value());
  framework::Diagnostics diags = registered.read(framework::Context(), d, std::any());
  ASSERT_TRUE(diags.HasError());
  EXPECT_EQ(diags.items().front().summary, "config is not set");
}

TEST(ChecklistTest, AChangedOrganisationReplacesTheNote) {
  const framework::Block block = framework::WithIdAttribute(NoteSchema());
  auto note = [](int64_t org_id, const char* title) {
    return framework::Value::Object({{"id", framework::Value::String("7")},
                                     {"org_id", framework::Value::Int(org_id)},
                                     {"title", framework::Value::String(title)}});
  };
  EXPECT_TRUE(framework::RequiresReplacePaths(block, note(1, "a"), note(1, "b")).empty());
  const std::vector<framework::AttributePath> paths =
      framework::RequiresReplacePaths(block, note(1, "a"), note(2, "a"));
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(framework::PathToString(paths[0]), "org_id");
}

TEST(ChecklistTest, TheUpdateReadsTheNumericIdAndThePriorTitle) {
  const framework::Block block = framework::WithIdAttribute(NoteSchema());
  auto data = [&](const char* id, const char* title, const char* prior_title) {
    auto note = [&](const char* t) {
      return framework::Value::Object({{"id", framework::Value::String(id)},
                                       {"org_id", framework::Value::Int(1)},
                                       {"title", framework::Value::String(t)}});
    };
    return framework::ResourceData(block, note(title), note(prior_title));
  };
  renames.clear();
  framework::ResourceData unchanged = data("7", "a", "a");
  EXPECT_TRUE(UpdateNote(framework::Context(), unchanged, ProviderConfig()).ok());
  EXPECT_TRUE(renames.empty());
  framework::ResourceData renamed = data("7", "b", "a");
  EXPECT_TRUE(UpdateNote(framework::Context(), renamed, ProviderConfig()).ok());
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(renames[0].note_id, 7);
  EXPECT_EQ(renames[0].title, "b");
  framework::ResourceData bad = data("n-7", "b", "a");
  EXPECT_EQ(UpdateNote(framework::Context(), bad, ProviderConfig()).message(),
            "parsing note id \"n-7\": not a base-10 integer");
}

constexpr char kKey[] = "checklist-key";

TEST(ChecklistTest, TheInProcessProviderRunsOperationsOnTheStandIn) {
  std::string error;
  std::unique_ptr<standin::Server> server = standin::Server::Start({.api_key = kKey}, &error);
  ASSERT_NE(server, nullptr) << error;
  const std::string config_json = R"({
    "name": "workers", "cloud_provider": "aws", "instance_types": ["m5.large"],
    "vpc": "vpc-1", "platform": "linux",
    "capacity": [{"min": 1, "max": 5, "desired": 2, "ondemand": 1, "spot": 1}],
    "aws": [{"ami": "ami-1", "subnets": {"us-east-1a": "subnet-a"}, "security_groups": ["sg-1"]}],
    "stateful": false, "enable_public_ip": true, "cloud_account_id": 3,
    "account_identifier": 9, "org_id": 42, "region": "us-east-1"
  })";

  // clang-format off
  // snippet begin
  tf::testing::InProcessProvider provider({.api_url = server->BaseURL(), .token = kKey});
  framework::ResourceData d = provider.NewResource("qz_compute_group", config_json, "");
  framework::Diagnostics diags = provider.Create("qz_compute_group", d);
  // snippet end
  // clang-format on
  ASSERT_FALSE(diags.HasError()) << diags.items().front().summary;
  // The stand-in numbers the groups it makes from 1.
  ASSERT_EQ(d.Id(), "cg-1");

  // clang-format off
  // snippet begin
  framework::ResourceData held =
      provider.NewResource("qz_compute_group", "", R"({"id": "cg-1", "org_id": 42})");
  framework::Diagnostics read = provider.Read("qz_compute_group", held);
  // snippet end
  // clang-format on
  ASSERT_FALSE(read.HasError()) << read.items().front().summary;
  EXPECT_EQ(held.Id(), "cg-1");
  EXPECT_EQ(held.String("name"), "workers");
  ASSERT_EQ(server->Requests().size(), 2u);
  EXPECT_EQ(server->Requests().back().method + " " + server->Requests().back().path,
            "GET /orgs/42/spotgroups/cg-1");
}

}  // namespace
}  // namespace tf::checklist
