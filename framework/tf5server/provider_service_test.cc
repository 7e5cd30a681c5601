/*
 * Tests the provider service by calling its methods directly, without a gRPC server or a network.
 * A test provider forwards its operations to a shared set of hooks, which a test replaces to
 * decide what an operation does and to record what it saw. Helpers build values in the shape
 * Terraform sends, encode them as msgpack with the schema's type, and decode the answers for
 * comparison. The tests cover the translation of schemas, validation, planning, the state that
 * follows each outcome of an operation, malformed input, cancellation and concurrent calls.
 */
#include "framework/tf5server/provider_service.h"

#include <any>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/tf5server/schema_proto.h"
#include "framework/values/json_codec.h"
#include "framework/values/msgpack_codec.h"
#include "gtest/gtest.h"

namespace framework {
namespace {

using namespace std::chrono_literals;

Value Obj(Value::Attributes attrs) { return Value::Object(std::move(attrs)); }
Value Str(const char* s) { return Value::String(s); }

// What the test provider's configure produces. Operations receive it inside a std::any and must
// ask for exactly this type.
struct TestConfig {
  std::string token;
  std::string api_url;
};

// What the test provider's operations do; each test replaces what it needs.
struct Hooks {
  // Sets an ID because the service records nothing for a create that leaves it empty.
  CrudFunc create = [](const Context&, ResourceData& d, const std::any&) {
    d.SetId("new-1");
    return Diagnostics();
  };
  // The defaults from here on succeed and change nothing, so a test that doesn't care about an
  // operation can ignore it.
  CrudFunc read = [](const Context&, ResourceData&, const std::any&) { return Diagnostics(); };
  CrudFunc update = [](const Context&, ResourceData&, const std::any&) { return Diagnostics(); };
  CrudFunc del = [](const Context&, ResourceData&, const std::any&) { return Diagnostics(); };
  CrudFunc list = [](const Context&, ResourceData&, const std::any&) { return Diagnostics(); };
  CrudFunc import_state = [](const Context&, ResourceData&, const std::any&) {
    return Diagnostics();
  };
  ValidateFunc validate = [](ResourceData&) { return Diagnostics(); };
  ValidateFunc validate_listing = [](ResourceData&) { return Diagnostics(); };
  // The counters are atomic because hooks may run on several threads at once.
  std::atomic<int> configure_calls{0};
  std::atomic<int> read_calls{0};
  std::string terraform_version = "not configured";  // as the last configure got it
};

// A schema that holds the shapes the service has to deal with: plain attributes, collections,
// single and repeated blocks, blocks in blocks, defaults, and groups of which one member must be
// given.
Block ThingBlock() {
  // The members are named by their full path from the root. The 0 is there because a single block
  // is held as a list with at most one element.
  const std::vector<std::string> filter_group = {"filter.0.resource_id", "filter.0.tag"};
  return Block{
      {"name", Schema::String().Required().Description("what it is called")},
      {"size", Schema::Int().Optional().Default(Value::Int(15))},
      {"enabled", Schema::Bool().Optional()},
      {"note", Schema::String().Optional()},
      {"tags", Schema::MapOf(ValueType::kString).Optional()},
      {"zones", Schema::SetOf(ValueType::kString).Optional()},
      {"labels", Schema::ListOf(ValueType::kString).Optional()},
      {"filter", Schema::SingleBlock(
                     Block{
                         {"resource_id", Schema::String().Optional().AtLeastOneOf(filter_group)},
                         {"tag", Schema::ListOfBlocks(Block{
                                                          {"key", Schema::String().Required()},
                                                          {"value", Schema::String().Required()},
                                                      })
                                     .Optional()
                                     .AtLeastOneOf(filter_group)},
                     })
                     .Optional()
                     .Description("which *things*")},
      {"rule", Schema::ListOfBlocks(Block{
                                        {"port", Schema::Int().Required()},
                                        {"delay", Schema::Int().Optional().Default(Value::Int(5))},
                                    })
                   .Optional()},
      {"volume", Schema::SetOfBlocks(
                     Block{
                         {"device", Schema::String().Optional()},
                         {"ebs", Schema::SingleBlock(Block{
                                                         {"size", Schema::Int().Optional()},
                                                         {"keep", Schema::Bool().Optional().Default(
                                                                      Value::Bool(true))},
                                                     })
                                     .Optional()},
                     })
                     .Optional()},
      {"capacity", Schema::SingleBlock(Block{{"min", Schema::Int().Required()}}).Required()},
      {"aws", Schema::SingleBlock(Block{{"ami", Schema::String().Required()}})
                  .Optional()
                  .AtLeastOneOf({"aws", "azure"})},
      {"azure", Schema::SingleBlock(Block{{"group", Schema::String().Optional()}})
                    .Optional()
                    .AtLeastOneOf({"aws", "azure"})},
  };
}

// The block list `items` is computed, so it is published as an attribute and not as a nested
// block. `prefix` has a default by which tests can tell whether defaults were applied.
Block ListingBlock() {
  return Block{
      {"items", Schema::ListOfBlocks(Block{
                                         {"id", Schema::Int().Computed()},
                                         {"name", Schema::String().Computed()},
                                         {"domains", Schema::ListOf(ValueType::kString).Computed()},
                                     })
                    .Computed()},
      {"prefix", Schema::String().Optional().Default(Str("p-"))},
  };
}

// The operations look up the hook each time they run instead of copying it, so a test can replace
// a hook after the service is built. Sharing ownership of `hooks` keeps them alive as long as the
// provider is.
std::shared_ptr<const Provider> TestProvider(std::shared_ptr<Hooks> hooks) {
  auto p = std::make_shared<Provider>();
  p->schema = Block{
      {"token", Schema::String().Required().Sensitive()},
      {"api_url", Schema::String().Optional().Default(Str("https://api.test"))},
  };
  p->description = "the test provider";
  p->configure = [hooks](const Context&, ResourceData& d,
                         const ConfigureRequest& request) -> std::pair<std::any, Diagnostics> {
    // Counts the failed configures as well, since it comes before the token is checked.
    ++hooks->configure_calls;
    hooks->terraform_version = request.terraform_version;
    TestConfig c{d.Get("token").string_value(), d.Get("api_url").string_value()};
    // The token "bad" is how a test asks for a configure that fails.
    if (c.token == "bad") return {std::any(), Diagnostics::Error("bad token")};
    return {std::any(c), Diagnostics()};
  };
  Resource thing;
  thing.schema = ThingBlock();
  thing.description = "a thing";
  thing.validate = [hooks](ResourceData& d) { return hooks->validate(d); };
  thing.create = [hooks](auto& ctx, auto& d, auto& m) { return hooks->create(ctx, d, m); };
  thing.read = [hooks](auto& ctx, auto& d, auto& m) {
    // Counted in the wrapper and not in the hook, so the count stays right when a test replaces
    // the hook.
    ++hooks->read_calls;
    return hooks->read(ctx, d, m);
  };
  thing.update = [hooks](auto& ctx, auto& d, auto& m) { return hooks->update(ctx, d, m); };
  thing.del = [hooks](auto& ctx, auto& d, auto& m) { return hooks->del(ctx, d, m); };
  p->resources.emplace("test_thing", std::move(thing));
  // The same type, offering import.
  Resource importable;
  // Has only a read and an import. Its read does nothing and isn't counted in read_calls.
  importable.schema = ThingBlock();
  importable.read = [](auto&, auto&, auto&) { return Diagnostics(); };
  importable.import_state = [hooks](auto& ctx, auto& d, auto& m) {
    return hooks->import_state(ctx, d, m);
  };
  p->resources.emplace("test_importable", std::move(importable));
  // A type with attributes that cannot change in place.
  Resource replaced;
  // One marked attribute at the top and one inside a repeated block, so that paths with an index
  // are covered too.
  replaced.schema = Block{
      {"zone", Schema::String().Required().RequiresReplace()},
      {"name", Schema::String().Optional()},
      {"placement",
       Schema::ListOfBlocks(Block{{"region", Schema::String().Optional().RequiresReplace()}})
           .Optional()},
  };
  replaced.read = [](auto&, auto&, auto&) { return Diagnostics(); };
  p->resources.emplace("test_replaced", std::move(replaced));
  DataSource listing;
  listing.schema = ListingBlock();
  listing.description = "lists things";
  listing.read = [hooks](auto& ctx, auto& d, auto& m) { return hooks->list(ctx, d, m); };
  listing.validate = [hooks](ResourceData& d) { return hooks->validate_listing(d); };
  p->data_sources.emplace("test_listing", std::move(listing));
  return p;
}

// The block as the service uses it, with the id attribute. Values must be encoded with the type of
// this one and not of ThingBlock(), or the types of the two sides would differ.
const Block& Thing() {
  static const Block block = WithIdAttribute(ThingBlock());
  return block;
}
const Block& Listing() {
  static const Block block = WithIdAttribute(ListingBlock());
  return block;
}

// Encodes as Terraform would, with the type the block implies. A failure is recorded with EXPECT
// because ASSERT can't be used in a function that returns a value.
tfplugin5::DynamicValue Msgpack(const Value& v, const Block& block) {
  tfplugin5::DynamicValue dv;
  Status s = EncodeMsgpack(v, block.ImpliedType(), dv.mutable_msgpack());
  EXPECT_TRUE(s.ok()) << s.message();
  return dv;
}

Value Decoded(const tfplugin5::DynamicValue& dv, const Block& block) {
  // Holds for a null state too, because null takes a byte of its own in msgpack. An empty field
  // would mean that the service had set no state.
  EXPECT_FALSE(dv.msgpack().empty()) << "responses are msgpack";
  StatusOr<Value> v = DecodeMsgpack(dv.msgpack(), block.ImpliedType());
  EXPECT_TRUE(v.ok()) << v.status().message();
  // After a failed decoding an unknown value is returned, so the test goes on and fails in its
  // comparison instead of reading a missing value.
  return v.ok() ? *v : Value::Unknown();
}

// Every attribute of `block` null, then `set` on top: what Terraform sends.
Value Full(const Block& block, Value::Attributes set) {
  Value::Attributes all;
  for (const auto& [name, schema] : block.attributes()) {
    // A block that isn't configured is an empty set or list, never null. Computed block lists are
    // attributes to Terraform, so they start as null like the others.
    all.emplace(name, schema.is_block() && !schema.is_computed_block_list()
                          ? (schema.type == ValueType::kSet ? Value::Set({}) : Value::List({}))
                          : Value());
  }
  // Has to replace: every name of the block is already in the map, so a plain insert would leave
  // the null there.
  for (auto& [k, v] : set) all.insert_or_assign(k, std::move(v));
  return Obj(std::move(all));
}

// Besides collecting the texts it expects every diagnostic to be an error, so a warning fails the
// test even if its summary matches.
std::vector<std::string> Summaries(
    const google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) {
    EXPECT_EQ(d.severity(), tfplugin5::Diagnostic::ERROR);
    out.push_back(d.summary());
  }
  return out;
}

// Each test gets its own hooks and its own service, so nothing configured or replaced in one test
// shows up in another. `hooks_` is declared before `service_`, whose construction uses it.
class ProviderServiceTest : public testing::Test {
 protected:
  ProviderServiceTest()
      : hooks_(std::make_shared<Hooks>()), service_(NewProviderService(TestProvider(hooks_))) {}

  // Only for test_thing, none of whose attributes forces a replacement; that is checked here on
  // each plan. The test about replacing builds its requests itself.
  tfplugin5::PlanResourceChange::Response Plan(const Value& prior, const Value& proposed,
                                               const Value& config) {
    tfplugin5::PlanResourceChange::Request req;
    req.set_type_name("test_thing");
    *req.mutable_prior_state() = Msgpack(prior, Thing());
    *req.mutable_proposed_new_state() = Msgpack(proposed, Thing());
    *req.mutable_config() = Msgpack(config, Thing());
    tfplugin5::PlanResourceChange::Response resp;
    EXPECT_TRUE(service_->PlanResourceChange(nullptr, &req, &resp).ok());
    EXPECT_TRUE(resp.legacy_type_system());
    EXPECT_EQ(resp.requires_replace_size(), 0);
    return resp;
  }

  // Sends the planned value as the configuration too. The service doesn't read it during an apply.
  tfplugin5::ApplyResourceChange::Response Apply(const Value& prior, const Value& planned) {
    tfplugin5::ApplyResourceChange::Request req;
    req.set_type_name("test_thing");
    *req.mutable_prior_state() = Msgpack(prior, Thing());
    *req.mutable_planned_state() = Msgpack(planned, Thing());
    *req.mutable_config() = Msgpack(planned, Thing());
    tfplugin5::ApplyResourceChange::Response resp;
    EXPECT_TRUE(service_->ApplyResourceChange(nullptr, &req, &resp).ok());
    EXPECT_TRUE(resp.legacy_type_system());
    return resp;
  }

  // Leaves the diagnostics to the caller, since some tests expect the read to fail.
  tfplugin5::ReadResource::Response Read(const Value& current) {
    tfplugin5::ReadResource::Request req;
    req.set_type_name("test_thing");
    *req.mutable_current_state() = Msgpack(current, Thing());
    tfplugin5::ReadResource::Response resp;
    EXPECT_TRUE(service_->ReadResource(nullptr, &req, &resp).ok());
    return resp;
  }

  tfplugin5::Configure::Response Configure(const Value& config,
                                           const std::string& terraform_version = "1.11.4") {
    tfplugin5::Configure::Request req;
    req.set_terraform_version(terraform_version);
    *req.mutable_config() =
        Msgpack(config, Block{{"token", Schema::String()}, {"api_url", Schema::String()}});
    tfplugin5::Configure::Response resp;
    EXPECT_TRUE(service_->Configure(nullptr, &req, &resp).ok());
    return resp;
  }

  std::shared_ptr<Hooks> hooks_;
  std::unique_ptr<tfplugin5::Provider::Service> service_;
};

// A state as a create followed by a read would leave it.
Value StoredThing() {
  return Full(
      Thing(),
      {
          {"id", Str("abc")},
          {"name", Str("n")},
          {"size", Value::Int(15)},
          {"enabled", Value::Bool(false)},
          {"note", Str("")},
          {"tags", Value::Map({})},
          {"zones", Value::Set({Str("a")})},
          {"labels", Value::List({})},
          {"rule", Value::List({Obj({{"port", Value::Int(80)}, {"delay", Value::Int(5)}})})},
          {"volume",
           Value::Set({Obj({{"device", Str("")},
                            {"ebs", Value::List({Obj({{"size", Value::Int(0)},
                                                      {"keep", Value::Bool(true)}})})}})})},
          {"capacity", Value::List({Obj({{"min", Value::Int(1)}})})},
          {"aws", Value::List({Obj({{"ami", Str("ami-1")}})})},
      });
}

// The configuration that produced StoredThing.
Value ThingConfig() {
  return Full(
      Thing(),
      {
          {"name", Str("n")},
          {"zones", Value::Set({Str("a")})},
          {"rule", Value::List({Obj({{"port", Value::Int(80)}, {"delay", Value()}})})},
          {"volume", Value::Set({Obj(
                         {{"device", Value()},
                          {"ebs", Value::List({Obj({{"size", Value()}, {"keep", Value()}})})}})})},
          {"capacity", Value::List({Obj({{"min", Value::Int(1)}})})},
          {"aws", Value::List({Obj({{"ami", Str("ami-1")}})})},
      });
}

TEST_F(ProviderServiceTest, GetSchemaTranslatesAttributesAndBlocks) {
  tfplugin5::GetProviderSchema::Request req;
  tfplugin5::GetProviderSchema::Response resp;
  // The server context may be null because the service's methods never use it.
  ASSERT_TRUE(service_->GetSchema(nullptr, &req, &resp).ok());
  EXPECT_EQ(resp.diagnostics_size(), 0);

  const auto& provider = resp.provider().block();
  ASSERT_EQ(provider.attributes_size(), 2);
  // The id attribute belongs to resources and data sources; the provider's own block must not get
  // one.
  for (const auto& a : provider.attributes()) EXPECT_NE(a.name(), "id");

  ASSERT_EQ(resp.resource_schemas().count("test_thing"), 1u);
  const auto& thing = resp.resource_schemas().at("test_thing").block();
  // Looked up by name, so the test doesn't depend on the order in which attributes are sent. The
  // pointers refer into `resp`, which lives to the end of the test.
  std::map<std::string, const tfplugin5::Schema::Attribute*> attrs;
  for (const auto& a : thing.attributes()) attrs[a.name()] = &a;
  std::map<std::string, const tfplugin5::Schema::NestedBlock*> blocks;
  for (const auto& b : thing.block_types()) blocks[b.type_name()] = &b;

  struct AttrCase {
    const char* name;
    const char* type;
    bool required, optional, computed;
  };
  // The id isn't in ThingBlock(). It comes from the framework, optional and computed at once.
  for (const AttrCase& c : std::vector<AttrCase>{
           {"id", "\"string\"", false, true, true},
           {"name", "\"string\"", true, false, false},
           {"size", "\"number\"", false, true, false},
           {"enabled", "\"bool\"", false, true, false},
           {"tags", "[\"map\",\"string\"]", false, true, false},
           {"zones", "[\"set\",\"string\"]", false, true, false},
           {"labels", "[\"list\",\"string\"]", false, true, false},
       }) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(attrs.count(c.name), 1u);
    const auto& a = *attrs[c.name];
    EXPECT_EQ(a.type(), c.type);
    EXPECT_EQ(a.required(), c.required);
    EXPECT_EQ(a.optional(), c.optional);
    EXPECT_EQ(a.computed(), c.computed);
  }
  EXPECT_EQ(attrs["name"]->description(), "what it is called");
  // Seven attributes of ThingBlock() and the id make eight. The six blocks are filter, rule,
  // volume, capacity, aws and azure.
  EXPECT_EQ(attrs.size(), 8u);
  EXPECT_EQ(blocks.size(), 6u);

  using NB = tfplugin5::Schema::NestedBlock;
  struct BlockCase {
    const char* name;
    NB::NestingMode nesting;
    int64_t min, max;
  };
  // A single block becomes a list of at most one, and of exactly one when it is required. For
  // repeated blocks a maximum of 0 means that there is no limit.
  for (const BlockCase& c : std::vector<BlockCase>{
           {"filter", NB::LIST, 0, 1},
           {"rule", NB::LIST, 0, 0},
           {"volume", NB::SET, 0, 0},
           {"capacity", NB::LIST, 1, 1},
       }) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(blocks.count(c.name), 1u);
    EXPECT_EQ(blocks[c.name]->nesting(), c.nesting);
    EXPECT_EQ(blocks[c.name]->min_items(), c.min);
    EXPECT_EQ(blocks[c.name]->max_items(), c.max);
  }
  const auto& filter = blocks["filter"]->block();
  // Just resource_id: the id attribute is added at the top of a type and not in nested blocks.
  ASSERT_EQ(filter.attributes_size(), 1);
  EXPECT_EQ(filter.attributes(0).name(), "resource_id");
  ASSERT_EQ(filter.block_types_size(), 1);
  EXPECT_EQ(filter.block_types(0).type_name(), "tag");

  const auto& listing = resp.data_source_schemas().at("test_listing").block();
  // The listing's only block list is computed, so it has to appear among the attributes checked
  // below.
  EXPECT_EQ(listing.block_types_size(), 0);
  std::map<std::string, const tfplugin5::Schema::Attribute*> la;
  for (const auto& a : listing.attributes()) la[a.name()] = &a;
  ASSERT_EQ(la.count("items"), 1u);
  EXPECT_TRUE(la["items"]->computed());
  EXPECT_FALSE(la["items"]->optional());
  // Parsed before it is compared, so the order in which the JSON names the object's attributes
  // doesn't matter.
  StatusOr<Type> items_type = Type::FromJson(la["items"]->type());
  ASSERT_TRUE(items_type.ok());
  EXPECT_EQ(*items_type, Type::List(Type::Object({{"id", Type::Number()},
                                                  {"name", Type::String()},
                                                  {"domains", Type::List(Type::String())}})));
  ASSERT_EQ(la.count("id"), 1u);
}

// The lazy service makes its definition on the first call, once, however
// many calls race for it, and answers as the eager one does.
TEST(LazyProviderServiceTest, MakesTheDefinitionOnceOnTheFirstCall) {
  std::atomic<int> made{0};
  auto hooks = std::make_shared<Hooks>();
  std::unique_ptr<tfplugin5::Provider::Service> service = NewLazyProviderService([&] {
    // Counts how often the definition is made. The eager service further down calls TestProvider
    // directly and so doesn't add to the count.
    ++made;
    return TestProvider(hooks);
  });
  // Building the service alone must not make the definition.
  EXPECT_EQ(made.load(), 0);

  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 4; ++i) {
    // std::launch::async gives each call a thread of its own, so that the four can reach the
    // unmade definition together. Each returns its response as bytes for the main thread to
    // compare.
    calls.push_back(std::async(std::launch::async, [&] {
      tfplugin5::GetProviderSchema::Request req;
      tfplugin5::GetProviderSchema::Response resp;
      EXPECT_TRUE(service->GetSchema(nullptr, &req, &resp).ok());
      return resp.SerializeAsString();
    }));
  }
  tfplugin5::GetProviderSchema::Request req;
  tfplugin5::GetProviderSchema::Response eager;
  ASSERT_TRUE(NewProviderService(TestProvider(hooks))->GetSchema(nullptr, &req, &eager).ok());
  for (auto& call : calls) {
    tfplugin5::GetProviderSchema::Response lazy;
    // get() waits for the call, so after this loop all four are finished and the count below is
    // final.
    ASSERT_TRUE(lazy.ParseFromString(call.get()));
    EXPECT_EQ(lazy.resource_schemas_size(), eager.resource_schemas_size());
    EXPECT_EQ(lazy.resource_schemas().at("test_thing").block().attributes_size(),
              eager.resource_schemas().at("test_thing").block().attributes_size());
  }
  // Four calls, one definition: the late ones waited for the first instead of making their own.
  EXPECT_EQ(made.load(), 1);
}

TEST_F(ProviderServiceTest, ProviderDefaultsApplyOnlyToAbsentAttributes) {
  const Block provider_block{{"token", Schema::String()}, {"api_url", Schema::String()}};
  struct Case {
    Value api_url;
    Value want;
  };
  // Only null counts as absent. An empty string was written by the user and has to stay, although
  // it is the zero value.
  for (const Case& c : std::vector<Case>{
           {Value(), Str("https://api.test")}, {Str(""), Str("")}, {Str("x"), Str("x")}}) {
    SCOPED_TRACE(c.api_url.DebugString());
    tfplugin5::PrepareProviderConfig::Request req;
    *req.mutable_config() =
        Msgpack(Obj({{"token", Str("t")}, {"api_url", c.api_url}}), provider_block);
    tfplugin5::PrepareProviderConfig::Response resp;
    ASSERT_TRUE(service_->PrepareProviderConfig(nullptr, &req, &resp).ok());
    EXPECT_EQ(resp.diagnostics_size(), 0);
    Value prepared = Decoded(resp.prepared_config(), provider_block);
    EXPECT_EQ(*prepared.Find("api_url"), c.want);
  }
}

TEST_F(ProviderServiceTest, JsonInputIsReadWhenMsgpackIsEmpty) {
  const Block provider_block{{"token", Schema::String()}, {"api_url", Schema::String()}};
  tfplugin5::PrepareProviderConfig::Request req;
  // The null for api_url is written out, so this also shows that the default is applied to a value
  // that came in as JSON.
  req.mutable_config()->set_json(R"({"token":"t","api_url":null})");
  tfplugin5::PrepareProviderConfig::Response resp;
  ASSERT_TRUE(service_->PrepareProviderConfig(nullptr, &req, &resp).ok());
  EXPECT_EQ(resp.diagnostics_size(), 0);
  // The answer is msgpack whichever form the request had.
  EXPECT_TRUE(resp.prepared_config().json().empty());
  EXPECT_EQ(Decoded(resp.prepared_config(), provider_block),
            Obj({{"token", Str("t")}, {"api_url", Str("https://api.test")}}));
}

TEST_F(ProviderServiceTest, ConfigureRunsOnceAndHandsItsValueToOperations) {
  std::string seen_url = "unset";
  hooks_->create = [&](const Context&, ResourceData& d, const std::any& m) {
    // The pointer form of any_cast returns nullptr for an empty std::any instead of throwing,
    // which lets the hook report that there was no configuration.
    const TestConfig* config = std::any_cast<TestConfig>(&m);
    seen_url = config ? config->api_url : "no config";
    d.SetId("x");
    return Diagnostics();
  };
  Value planned = Full(Thing(), {{"name", Str("n")}, {"id", Value::Unknown()}});

  // Applied before any Configure: the operation still runs and is handed an empty value.
  Apply(Value(), planned);
  EXPECT_EQ(seen_url, "no config");

  // The null api_url shows that Configure applies the defaults itself, as PrepareProviderConfig
  // wasn't called here.
  EXPECT_EQ(Configure(Obj({{"token", Str("t")}, {"api_url", Value()}}), "1.9.8").diagnostics_size(),
            0);
  EXPECT_EQ(hooks_->configure_calls, 1);
  // The version Terraform names itself with reaches the configure hook.
  EXPECT_EQ(hooks_->terraform_version, "1.9.8");
  Apply(Value(), planned);
  EXPECT_EQ(seen_url, "https://api.test");

  // A failed configure keeps nothing of its own.
  auto resp = Configure(Obj({{"token", Str("bad")}, {"api_url", Str("other")}}));
  EXPECT_EQ(Summaries(resp.diagnostics()), std::vector<std::string>{"bad token"});
  // The hook did run a second time. It is its result that must be dropped, so the next apply still
  // sees the URL from the first configure.
  EXPECT_EQ(hooks_->configure_calls, 2);
  Apply(Value(), planned);
  EXPECT_EQ(seen_url, "https://api.test");
}

// Each attribute's type constraint is written from the schema directly; it
// must be what the schema's implied type says, at every depth, whatever the
// names hold.
TEST(BlockToProtoTest, TypeConstraintsAreTheImpliedTypes) {
  // Sits two levels down, inside blocks of `inner`, to show that the types are written correctly
  // at depth and not just for the first level.
  const Block deepest{
      {"flag", Schema::Bool().Computed()},
      {"counts", Schema::SetOf(ValueType::kInt).Computed()},
      {"labels", Schema::MapOf(ValueType::kBool).Computed()},
  };
  // The last name contains quotes and a backslash, which have to be escaped in the JSON of the
  // type.
  const Block inner{
      {"name", Schema::String().Computed()},
      {"size", Schema::Int().Computed()},
      {"parts", Schema::ListOfBlocks(deepest).Computed()},
      {"kinds", Schema::SetOfBlocks(deepest).Computed()},
      {"quoted \"name\"\\", Schema::ListOf(ValueType::kInt).Computed()},
  };
  struct Case {
    const char* name;
    Schema schema;
  };
  // Covers scalars, collections, and computed block lists, whose type is a collection of objects.
  // The empty block gives an object without attributes.
  const Case cases[] = {
      {"string", Schema::String().Optional()},
      {"number", Schema::Int().Required()},
      {"bool", Schema::Bool().Computed()},
      {"list of numbers", Schema::ListOf(ValueType::kInt).Optional()},
      {"set of bools", Schema::SetOf(ValueType::kBool).Optional()},
      {"map of numbers", Schema::MapOf(ValueType::kInt).Optional()},
      {"computed list of nested blocks", Schema::ListOfBlocks(inner).Computed()},
      {"computed set of nested blocks", Schema::SetOfBlocks(inner).Computed()},
      {"computed list of an empty block", Schema::ListOfBlocks(Block()).Computed()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tfplugin5::Schema::Block got;
    // Wrapped in a block with one attribute, so the type to look at is that of attribute 0.
    BlockToProto(Block{{"attribute", c.schema}}, &got);
    ASSERT_EQ(got.attributes_size(), 1);
    // The text must be the same, character for character. Parsing it back then shows that it is
    // also a readable type and not merely the same wrong text twice.
    EXPECT_EQ(got.attributes(0).type(), c.schema.ImpliedType().ToJson());
    StatusOr<Type> parsed = Type::FromJson(got.attributes(0).type());
    ASSERT_TRUE(parsed.ok()) << parsed.status().message();
    EXPECT_EQ(*parsed, c.schema.ImpliedType());
  }
}

// A type's schema goes out with the framework's id attribute, translated
// without a copy of the block; the host must see exactly what the copy
// with the attribute added gives.
TEST(TypeBlockToProtoTest, MatchesTheBlockWithTheIdAttributeAdded) {
  const Block nested{{"inner", Schema::String().Optional()}};
  struct Case {
    const char* name;
    Block block;
  };
  // The cases move the place where id belongs among the sorted names: between alpha and zeta,
  // before name, and after account. In one case the block has an id of its own, which must be
  // treated as WithIdAttribute treats it.
  const Case cases[] = {
      {"empty", Block()},
      {"names before and after id",
       Block{{"alpha", Schema::String().Required()}, {"zeta", Schema::Int().Optional()}}},
      {"only names after id", Block{{"name", Schema::String().Required()}}},
      {"only names before id", Block{{"account", Schema::String().Required()}}},
      {"an id of its own", Block{{"id", Schema::String().Required().Description("mine")},
                                 {"name", Schema::String().Optional()}}},
      {"a nested block beside", Block{{"filter", Schema::ListOfBlocks(nested).Optional()},
                                      {"name", Schema::String().Optional()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tfplugin5::Schema::Block expected, got;
    DescribedBlockToProto(WithIdAttribute(c.block), "a type", &expected);
    TypeBlockToProto(c.block, "a type", &got);
    // Comparing bytes also compares the order of the attributes, which a lookup by name would
    // hide.
    EXPECT_EQ(got.SerializeAsString(), expected.SerializeAsString());
    // Even the empty block sends an attribute, the id. Without this check two empty results would
    // count as a match.
    EXPECT_GT(got.attributes_size(), 0);
  }
}

TEST_F(ProviderServiceTest, GetSchemaCarriesDescriptionsAndSensitivity) {
  tfplugin5::GetProviderSchema::Request req;
  tfplugin5::GetProviderSchema::Response resp;
  ASSERT_TRUE(service_->GetSchema(nullptr, &req, &resp).ok());
  EXPECT_EQ(resp.provider().block().description(), "the test provider");
  for (const auto& a : resp.provider().block().attributes()) {
    // Checks both directions: token is marked sensitive, and api_url is not.
    EXPECT_EQ(a.sensitive(), a.name() == "token") << a.name();
  }
  const auto& thing = resp.resource_schemas().at("test_thing").block();
  EXPECT_EQ(thing.description(), "a thing");
  EXPECT_EQ(thing.description_kind(), tfplugin5::MARKDOWN);
  EXPECT_EQ(resp.data_source_schemas().at("test_listing").block().description(), "lists things");
  for (const auto& a : thing.attributes()) {
    if (a.name() != "name") continue;
    EXPECT_EQ(a.description(), "what it is called");
    EXPECT_EQ(a.description_kind(), tfplugin5::MARKDOWN);
  }
  // A nested block's description is its block's.
  for (const auto& b : thing.block_types()) {
    if (b.type_name() == "filter") {
      EXPECT_EQ(b.block().description(), "which *things*");
    }
  }
}

// A type's own checks: they see defaults, run only once the schema's pass,
// and an error about a value not yet known waits for the apply.
TEST_F(ProviderServiceTest, TheTypesOwnChecksWaitForUnknownValues) {
  // Reports its errors whatever the values are, so the ones that come back show what the service
  // let through. Only the last check looks at a value, to see that the default for size was
  // applied.
  hooks_->validate = [](ResourceData& d) {
    Diagnostics diags;
    diags.AddError("about note", "", {"note"});
    diags.AddError("about the filter", "", {"filter", int64_t{0}, "resource_id"});
    diags.AddError("about a rule", "", {"rule", int64_t{0}});
    diags.AddError("about nothing");
    if (d.Int("size") != 15) diags.AddError("no default");
    return diags;
  };
  const Value capacity = Value::List({Obj({{"min", Value::Int(1)}})});
  const Value aws = Value::List({Obj({{"ami", Str("a")}})});
  const Value filter = Value::List({Obj({{"resource_id", Str("r")}})});
  const Value rule = Value::List({Obj({{"port", Value::Int(1)}})});
  struct Case {
    const char* name;
    Value::Attributes config;
    std::vector<std::string> want;
  };
  // With note and filter unknown, the errors about them are held back. The rule exists but has an
  // unknown port, so it isn't wholly known and its error waits too. "about nothing" has no path
  // and is reported in each case in which the hook runs. In the last case name is missing, so the
  // hook doesn't run at all.
  const std::vector<Case> cases = {
      {"all known",
       {{"name", Str("n")},
        {"capacity", capacity},
        {"aws", aws},
        {"note", Str("x")},
        {"filter", filter},
        {"rule", rule}},
       {"about note", "about the filter", "about a rule", "about nothing"}},
      {"absent values are known",
       {{"name", Str("n")}, {"capacity", capacity}, {"aws", aws}},
       {"about note", "about the filter", "about a rule", "about nothing"}},
      {"unknown values and blocks",
       {{"name", Str("n")},
        {"capacity", capacity},
        {"aws", aws},
        {"note", Value::Unknown()},
        {"filter", Value::Unknown()},
        {"rule", Value::List({Obj({{"port", Value::Unknown()}})})}},
       {"about nothing"}},
      {"schema errors first",
       {{"capacity", capacity}, {"aws", aws}},
       {"Missing required argument"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tfplugin5::ValidateResourceTypeConfig::Request req;
    req.set_type_name("test_thing");
    *req.mutable_config() = Msgpack(Full(Thing(), c.config), Thing());
    tfplugin5::ValidateResourceTypeConfig::Response resp;
    ASSERT_TRUE(service_->ValidateResourceTypeConfig(nullptr, &req, &resp).ok());
    // Compares the whole list, so an extra diagnostic or another order fails as well.
    EXPECT_EQ(Summaries(resp.diagnostics()), c.want);
  }
}

TEST_F(ProviderServiceTest, ValidationReportsRequiredBlocksAndAtLeastOneOf) {
  const Value capacity = Value::List({Obj({{"min", Value::Int(1)}})});
  const Value aws = Value::List({Obj({{"ami", Str("a")}})});
  struct Case {
    const char* name;
    Value::Attributes config;
    std::vector<std::string> want;  // summaries
    std::string want_path;          // dotted path of the first diagnostic
  };
  // The block is there, but a null attribute and an empty list of tags both count as not given.
  const Value filter_empty =
      Value::List({Obj({{"resource_id", Value()}, {"tag", Value::List({})}})});
  // Where a whole group is missing, as with aws and azure, both members name the group but one
  // diagnostic is expected, at the first of them. Capacity takes a single block, so two elements
  // are one too many. An unknown value is enough to satisfy a required attribute or a group,
  // because it may turn out to be set.
  const std::vector<Case> cases = {
      {"valid", {{"name", Str("n")}, {"capacity", capacity}, {"aws", aws}}, {}, ""},
      {"unknown counts as present",
       {{"name", Value::Unknown()}, {"capacity", capacity}, {"aws", aws}},
       {},
       ""},
      {"missing required",
       {{"capacity", capacity}, {"aws", aws}},
       {"Missing required argument"},
       "name"},
      {"missing required block",
       {{"name", Str("n")}, {"aws", aws}},
       {"Missing required block"},
       "capacity"},
      {"two single blocks",
       {{"name", Str("n")},
        {"capacity", Value::List({capacity.elements()[0], capacity.elements()[0]})},
        {"aws", aws}},
       {"Too many blocks"},
       "capacity"},
      {"nested required",
       {{"name", Str("n")}, {"capacity", Value::List({Obj({})})}, {"aws", aws}},
       {"Missing required argument"},
       "capacity.0.min"},
      {"nested required in a list",
       {{"name", Str("n")},
        {"capacity", capacity},
        {"aws", aws},
        {"rule", Value::List({Obj({{"delay", Value::Int(1)}})})}},
       {"Missing required argument"},
       "rule.0.port"},
      {"neither aws nor azure",
       {{"name", Str("n")}, {"capacity", capacity}},
       {"Missing one of several arguments"},
       "aws"},
      {"filter with neither member",
       {{"name", Str("n")}, {"capacity", capacity}, {"aws", aws}, {"filter", filter_empty}},
       {"Missing one of several arguments"},
       "filter.0.resource_id"},
      {"filter with an unknown member",
       {{"name", Str("n")},
        {"capacity", capacity},
        {"aws", aws},
        {"filter", Value::List({Obj({{"resource_id", Value::Unknown()}})})}},
       {},
       ""},
      {"filter with a tag",
       {{"name", Str("n")},
        {"capacity", capacity},
        {"aws", aws},
        {"filter", Value::List({Obj(
                       {{"tag", Value::List({Obj({{"key", Str("k")}, {"value", Str("v")}})})}})})}},
       {},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tfplugin5::ValidateResourceTypeConfig::Request req;
    req.set_type_name("test_thing");
    *req.mutable_config() = Msgpack(Full(Thing(), c.config), Thing());
    tfplugin5::ValidateResourceTypeConfig::Response resp;
    ASSERT_TRUE(service_->ValidateResourceTypeConfig(nullptr, &req, &resp).ok());
    EXPECT_EQ(Summaries(resp.diagnostics()), c.want);
    // Looks at the path of the first diagnostic only. The cases without errors have none to look
    // at.
    if (!c.want.empty() && resp.diagnostics_size() > 0) {
      // Turns the steps back into a path, the reverse of what the service does: "capacity", 0,
      // "min" reads as "capacity.0.min".
      AttributePath path;
      for (const auto& step : resp.diagnostics(0).attribute().steps()) {
        if (step.has_attribute_name()) {
          path.emplace_back(step.attribute_name());
        } else {
          path.emplace_back(step.element_key_int());
        }
      }
      EXPECT_EQ(PathToString(path), c.want_path);
      EXPECT_FALSE(resp.diagnostics(0).detail().empty());
    }
  }
}

TEST_F(ProviderServiceTest, DataSourceValidationRefusesComputedOnlyAttributes) {
  // An empty list is still a value, and the user may not give one to a computed attribute.
  tfplugin5::ValidateDataSourceConfig::Request req;
  req.set_type_name("test_listing");
  *req.mutable_config() = Msgpack(Obj({{"items", Value::List({})}}), Listing());
  tfplugin5::ValidateDataSourceConfig::Response resp;
  ASSERT_TRUE(service_->ValidateDataSourceConfig(nullptr, &req, &resp).ok());
  EXPECT_EQ(resp.diagnostics_size(), 1);

  *req.mutable_config() = Msgpack(Obj({{"prefix", Str("x")}}), Listing());
  // The response is used again. Without clearing it, the diagnostic of the first call would still
  // be counted.
  resp.Clear();
  ASSERT_TRUE(service_->ValidateDataSourceConfig(nullptr, &req, &resp).ok());
  EXPECT_EQ(resp.diagnostics_size(), 0);
}

// A data source's own checks run as a resource's do: after the schema's,
// with defaults, and an error about an unknown value waits for the read.
TEST_F(ProviderServiceTest, DataSourceValidationRunsTheTypesOwnChecks) {
  // The first error depends on the default, the second is reported whatever the value is, so the
  // two show separately whether defaults were applied and whether unknown values hold errors back.
  hooks_->validate_listing = [](ResourceData& d) {
    Diagnostics diags;
    if (d.String("prefix") == "p-") diags.AddError("default seen");
    diags.AddError("about prefix", "", {"prefix"});
    return diags;
  };
  struct Case {
    const char* name;
    Value::Attributes config;
    std::vector<std::string> want;
  };
  // With nothing given, prefix is "p-" and both errors appear. With "x" only the second does. With
  // an unknown prefix the first condition is false and the second error waits, so nothing is
  // reported. A value for items fails the schema's checks, and the hook isn't run.
  const std::vector<Case> cases = {
      {"defaults applied", {}, {"default seen", "about prefix"}},
      {"known value", {{"prefix", Str("x")}}, {"about prefix"}},
      {"unknown value", {{"prefix", Value::Unknown()}}, {}},
      {"schema errors first", {{"items", Value::List({})}}, {"Value for unconfigurable attribute"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tfplugin5::ValidateDataSourceConfig::Request req;
    req.set_type_name("test_listing");
    *req.mutable_config() = Msgpack(Full(Listing(), c.config), Listing());
    tfplugin5::ValidateDataSourceConfig::Response resp;
    ASSERT_TRUE(service_->ValidateDataSourceConfig(nullptr, &req, &resp).ok());
    EXPECT_EQ(Summaries(resp.diagnostics()), c.want);
  }
}

TEST_F(ProviderServiceTest, PlanCreateFillsDefaultsAndLeavesIdUnknown) {
  Value config = ThingConfig();
  // For a new object there is no prior state, and what Terraform proposes is the configuration
  // itself.
  auto resp = Plan(Value(), config, config);
  EXPECT_EQ(resp.diagnostics_size(), 0);
  Value planned = Decoded(resp.planned_state(), Thing());
  // The ID is only known once the object exists, so the plan has to say unknown. A null would
  // promise that there is none.
  EXPECT_TRUE(planned.Find("id")->is_unknown());
  EXPECT_EQ(*planned.Find("size"), Value::Int(15));
  EXPECT_EQ(*planned.Find("name"), Str("n"));
  EXPECT_TRUE(planned.Find("note")->is_null());
  // Defaults are filled in inside blocks as well: the rule was configured without a delay and is
  // planned with 5.
  EXPECT_EQ(planned.Find("rule")->elements().at(0),
            Obj({{"port", Value::Int(80)}, {"delay", Value::Int(5)}}));
  // Two levels down, in a block within a set. There `keep` gets its default, while `size` has none
  // and stays null.
  const Value& ebs = planned.Find("volume")->elements().at(0).Find("ebs")->elements().at(0);
  EXPECT_EQ(*ebs.Find("keep"), Value::Bool(true));
  EXPECT_TRUE(ebs.Find("size")->is_null());

  // A value not known until apply stays unknown.
  config.mutable_attributes()["note"] = Value::Unknown();
  planned = Decoded(Plan(Value(), config, config).planned_state(), Thing());
  EXPECT_TRUE(planned.Find("note")->is_unknown());
}

TEST_F(ProviderServiceTest, PlanOfAnUntouchedConfigurationEqualsThePriorState) {
  // The stored state and its configuration differ in many places, but only by defaults and by zero
  // values against null.
  Value prior = StoredThing();
  Value config = ThingConfig();
  // Terraform proposes the configuration with computed attributes from the
  // prior state.
  Value proposed = config;
  proposed.mutable_attributes()["id"] = Str("abc");
  auto resp = Plan(prior, proposed, config);
  EXPECT_EQ(resp.diagnostics_size(), 0);
  Value planned = Decoded(resp.planned_state(), Thing());
  // If the plan differed anywhere, Terraform would show a change on every run although the user
  // had changed nothing.
  EXPECT_EQ(planned, prior) << "planned " << planned.DebugString() << "\nprior   "
                            << prior.DebugString();
}

TEST_F(ProviderServiceTest, PlanUpdateKeepsIdAndPlansRealChanges) {
  Value prior = StoredThing();
  // A note that isn't empty, unlike the "" in StoredThing. With "" the missing note in the
  // configuration would count as no change.
  prior.mutable_attributes()["note"] = Str("hello");
  Value config = ThingConfig();
  config.mutable_attributes()["name"] = Str("renamed");
  Value proposed = config;
  proposed.mutable_attributes()["id"] = Str("abc");
  Value planned = Decoded(Plan(prior, proposed, config).planned_state(), Thing());
  // An update keeps the known ID. If it became unknown, everything that refers to it would be
  // planned anew.
  EXPECT_EQ(*planned.Find("id"), Str("abc"));
  EXPECT_EQ(*planned.Find("name"), Str("renamed"));
  // A non-empty value removed from the configuration is a change.
  EXPECT_TRUE(planned.Find("note")->is_null());
  // The other side of the rule: a stored false that the configuration doesn't mention is kept,
  // while the note "hello" was planned to be removed.
  EXPECT_EQ(*planned.Find("enabled"), Value::Bool(false));
}

TEST_F(ProviderServiceTest, PlanDestroyIsNull) {
  // Terraform proposes null to destroy an object, and the plan must be null as well.
  auto resp = Plan(StoredThing(), Value(), Value());
  EXPECT_EQ(resp.diagnostics_size(), 0);
  EXPECT_TRUE(Decoded(resp.planned_state(), Thing()).is_null());
}

// The paths of requires_replace, as "a[0].b".
std::vector<std::string> ReplacePaths(const tfplugin5::PlanResourceChange::Response& resp) {
  // Writes each path as text so that a failure is easy to read. The dot goes only between a name
  // and what precedes it: "placement", 0, "region" gives "placement[0].region".
  std::vector<std::string> out;
  for (const tfplugin5::AttributePath& path : resp.requires_replace()) {
    std::string text;
    for (const auto& step : path.steps()) {
      if (step.has_attribute_name()) {
        text += (text.empty() ? "" : ".") + step.attribute_name();
      } else if (step.has_element_key_int()) {
        text += "[" + std::to_string(step.element_key_int()) + "]";
      } else {
        text += "[\"" + step.element_key_string() + "\"]";
      }
    }
    out.push_back(text);
  }
  return out;
}

TEST_F(ProviderServiceTest, PlanAsksToReplaceWhenAMarkedAttributeChanges) {
  // A second provider is made only to get at the schema. The id is added by hand here, as there is
  // no helper like Thing() for this type.
  const Block block = WithIdAttribute(TestProvider(hooks_)->resources.at("test_replaced").schema);
  auto plan = [&](const Value& prior, const Value& proposed) {
    tfplugin5::PlanResourceChange::Request req;
    req.set_type_name("test_replaced");
    *req.mutable_prior_state() = Msgpack(prior, block);
    *req.mutable_proposed_new_state() = Msgpack(proposed, block);
    *req.mutable_config() = Msgpack(proposed, block);
    tfplugin5::PlanResourceChange::Response resp;
    EXPECT_TRUE(service_->PlanResourceChange(nullptr, &req, &resp).ok());
    EXPECT_EQ(resp.diagnostics_size(), 0);
    return resp;
  };
  // A complete object with a fixed ID, so that two of them differ only in the arguments given.
  auto site = [](const char* zone, const char* name, const char* region) {
    return Obj({{"id", Str("r-1")},
                {"zone", Str(zone)},
                {"name", Str(name)},
                {"placement", Value::List({Obj({{"region", Str(region)}})})}});
  };
  const Value prior = site("a", "x", "eu");
  // Creating an object replaces nothing, even though zone goes from null to a value.
  EXPECT_EQ(ReplacePaths(plan(Value(), prior)), std::vector<std::string>{});
  // Only name differs, which isn't marked, so the change can be made in place.
  EXPECT_EQ(ReplacePaths(plan(prior, site("a", "y", "eu"))), std::vector<std::string>{});
  // Changes both marked attributes along with name. The expected list has the two marked ones, in
  // this order, and not the name.
  EXPECT_EQ(ReplacePaths(plan(prior, site("b", "y", "us"))),
            (std::vector<std::string>{"placement[0].region", "zone"}));
  // The plan itself still holds the new values: they are what is created.
  EXPECT_EQ(Decoded(plan(prior, site("b", "x", "eu")).planned_state(), block),
            site("b", "x", "eu"));
  // A destroy removes the object in any case, so no path is named.
  EXPECT_EQ(ReplacePaths(plan(prior, Value())), std::vector<std::string>{});
}

TEST_F(ProviderServiceTest, ApplyCreateSavesPlannedWrittenAndId) {
  Value planned_size;
  hooks_->create = [&](const Context&, ResourceData& d, const std::any&) {
    // Noted for the check after the call: the operation must see the planned value, not the prior
    // one, which is null here.
    planned_size = d.Get("size");
    EXPECT_EQ(d.Get("id"), Str(""));  // unknown reads as the zero value
    EXPECT_TRUE(d.Set("note", Str("written")).ok());
    d.SetId("new-7");
    return Diagnostics();
  };
  // Besides the ID, enabled is planned as unknown and the hook never sets it. That is the case in
  // which the service itself has to settle the value.
  Value planned = Full(Thing(), {{"id", Value::Unknown()},
                                 {"name", Str("n")},
                                 {"size", Value::Int(15)},
                                 {"enabled", Value::Unknown()}});
  auto resp = Apply(Value(), planned);
  EXPECT_EQ(resp.diagnostics_size(), 0);
  EXPECT_EQ(planned_size, Value::Int(15));
  Value state = Decoded(resp.new_state(), Thing());
  EXPECT_EQ(*state.Find("id"), Str("new-7"));
  EXPECT_EQ(*state.Find("name"), Str("n"));
  EXPECT_EQ(*state.Find("note"), Str("written"));
  // The unknown that nobody filled in becomes null.
  EXPECT_TRUE(state.Find("enabled")->is_null());
  // Terraform accepts no unknown values in a state after an apply, so not one may be left at any
  // depth.
  EXPECT_TRUE(state.IsWhollyKnown());
  // The state comes from the plan and the hook's writes; the service doesn't read the object again
  // after creating it.
  EXPECT_EQ(hooks_->read_calls, 0);
}

TEST_F(ProviderServiceTest, ApplyOutcomes) {
  const Value prior = StoredThing();
  Value planned_update = prior;
  planned_update.mutable_attributes()["name"] = Str("renamed");
  Value planned_create = Full(Thing(), {{"id", Value::Unknown()}, {"name", Str("n")}});
  // Writes a value before it fails, so that a state which kept the half-done write would show up
  // in the comparison.
  const CrudFunc fail = [](const Context&, ResourceData& d, const std::any&) {
    EXPECT_TRUE(d.Set("note", Str("half-done")).ok());
    return Diagnostics::Error("boom");
  };
  // The object was made, but something after that went wrong. Its ID has to survive the error.
  const CrudFunc fail_after_id = [](const Context&, ResourceData& d, const std::any&) {
    d.SetId("made-1");
    return Diagnostics::Error("boom");
  };
  // Succeeds without doing anything. For a create this means that no object is recorded; for an
  // update or a delete, as `ok` below, it is a plain success.
  const CrudFunc no_id = [](const Context&, ResourceData&, const std::any&) {
    return Diagnostics();
  };
  const CrudFunc ok = no_id;

  struct Case {
    const char* name;
    Value prior, planned;
    // A pointer to a member, so that each case can say which of the operations it replaces.
    CrudFunc Hooks::*hook;
    CrudFunc fn;
    std::vector<std::string> want_diags;
    Value want_state;  // Unknown() means "check below"
  };
  Value renamed = planned_update;
  Value created_with_id = planned_create;
  // What is expected after a create that failed late: the plan, with the unknown ID replaced by
  // the one the hook had set.
  created_with_id.mutable_attributes()["id"] = Str("made-1");
  // After a failed update or delete the prior state must come back unchanged, without the
  // "half-done" note. A failed create has no prior state: it leaves null, or the new object if it
  // got an ID.
  const std::vector<Case> cases = {
      {"create without id", Value(), planned_create, &Hooks::create, no_id, {}, Value()},
      {"failed create without id",
       Value(),
       planned_create,
       &Hooks::create,
       fail,
       {"boom"},
       Value()},
      {"failed create with id",
       Value(),
       planned_create,
       &Hooks::create,
       fail_after_id,
       {"boom"},
       created_with_id},
      {"update", prior, planned_update, &Hooks::update, ok, {}, renamed},
      {"failed update", prior, planned_update, &Hooks::update, fail, {"boom"}, prior},
      {"delete", prior, Value(), &Hooks::del, ok, {}, Value()},
      {"failed delete", prior, Value(), &Hooks::del, fail, {"boom"}, prior},
  };
  // The hooks replaced here stay replaced in later cases. That does no harm, since the operation a
  // case is about always gets its own hook first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (*hooks_).*(c.hook) = c.fn;
    auto resp = Apply(c.prior, c.planned);
    EXPECT_EQ(Summaries(resp.diagnostics()), c.want_diags);
    Value state = Decoded(resp.new_state(), Thing());
    EXPECT_EQ(state, c.want_state) << state.DebugString();
  }
}

TEST_F(ProviderServiceTest, ReadOverlaysWrittenValuesAndDropsEmptiedIds) {
  struct Case {
    const char* name;
    Value current;
    CrudFunc read;
    int want_reads;
    std::vector<std::string> want_diags;
    Value want_state;
  };
  const Value current = StoredThing();
  // The expected state: the two values the hook writes on top of the current state, with
  // everything else as it was.
  Value renamed = current;
  renamed.mutable_attributes()["name"] = Str("from service");
  renamed.mutable_attributes()["labels"] = Value::List({Str("l")});
  // An ID that is there but empty, which the service treats like a missing one.
  Value no_id = current;
  no_id.mutable_attributes()["id"] = Str("");
  // An emptied ID means that the object is gone, so the state becomes null. An error is different:
  // the current state is kept and the name written before it is lost. The last case has no hook at
  // all; if the read ran, it would be counted and would end in an error diagnostic.
  const std::vector<Case> cases = {
      {"writes",
       current,
       [](const Context&, ResourceData& d, const std::any&) {
         EXPECT_EQ(d.Get("name"), Str("n"));
         EXPECT_TRUE(d.Set("name", Str("from service")).ok());
         EXPECT_TRUE(d.Set("labels", Value::List({Str("l")})).ok());
         return Diagnostics();
       },
       1,
       {},
       renamed},
      {"gone",
       current,
       [](const Context&, ResourceData& d, const std::any&) {
         d.SetId("");
         return Diagnostics();
       },
       1,
       {},
       Value()},
      {"error keeps the current state",
       current,
       [](const Context&, ResourceData& d, const std::any&) {
         EXPECT_TRUE(d.Set("name", Str("x")).ok());
         return Diagnostics::Error("cannot read");
       },
       1,
       {"cannot read"},
       current},
      {"no id, no read", no_id, nullptr, 0, {}, no_id},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted per case, so the reads of earlier cases must not be included.
    hooks_->read_calls = 0;
    hooks_->read = c.read;
    auto resp = Read(c.current);
    EXPECT_EQ(hooks_->read_calls, c.want_reads);
    EXPECT_EQ(Summaries(resp.diagnostics()), c.want_diags);
    Value state = Decoded(resp.new_state(), Thing());
    EXPECT_EQ(state, c.want_state) << state.DebugString();
  }
}

TEST_F(ProviderServiceTest, ReadDataSourceUsesDefaultsAndFillsTheId) {
  struct Case {
    const char* name;
    CrudFunc read;
    std::vector<std::string> want_diags;
    std::string want_id;
  };
  // In the first case the item's id is written as 12.9 and its domains are left out. The state has
  // the whole number 12 and null for domains, because written values are made to fit the schema. A
  // read that sets no ID gets "-".
  const std::vector<Case> cases = {
      {"id set",
       [](const Context&, ResourceData& d, const std::any&) {
         EXPECT_EQ(d.Get("prefix"), Str("p-"));
         EXPECT_TRUE(
             d.Set("items",
                   Value::List({Value::Map({{"id", Value::Double(12.9)}, {"name", Str("a")}})}))
                 .ok());
         d.SetId("1700000000");
         return Diagnostics();
       },
       {},
       "1700000000"},
      {"id left empty",
       [](const Context&, ResourceData&, const std::any&) { return Diagnostics(); },
       {},
       "-"},
      {"error",
       [](const Context&, ResourceData&, const std::any&) { return Diagnostics::Error("nope"); },
       {"nope"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hooks_->list = c.read;
    tfplugin5::ReadDataSource::Request req;
    req.set_type_name("test_listing");
    *req.mutable_config() = Msgpack(Obj({}), Listing());
    tfplugin5::ReadDataSource::Response resp;
    ASSERT_TRUE(service_->ReadDataSource(nullptr, &req, &resp).ok());
    EXPECT_EQ(Summaries(resp.diagnostics()), c.want_diags);
    // After an error no particular state is expected, so the checks below don't apply.
    if (!c.want_diags.empty()) continue;
    Value state = Decoded(resp.state(), Listing());
    EXPECT_EQ(*state.Find("id"), Value::String(c.want_id));
    // The default was never in the request, so the state shows that the service added it.
    EXPECT_EQ(*state.Find("prefix"), Str("p-"));
    EXPECT_TRUE(state.IsWhollyKnown());
    // Only the first case writes items.
    if (c.want_id == "1700000000") {
      EXPECT_EQ(
          *state.Find("items"),
          Value::List({Obj({{"id", Value::Int(12)}, {"name", Str("a")}, {"domains", Value()}})}));
    }
  }
}

TEST_F(ProviderServiceTest, UpgradeDecodesStoredJsonAndDropsUnknownAttributes) {
  tfplugin5::UpgradeResourceState::Request req;
  req.set_type_name("test_thing");
  req.set_version(0);
  // State as Terraform stored it earlier: one attribute the schema doesn't have, and several of
  // the schema's own missing.
  req.mutable_raw_state()->set_json(
      R"({"id":"abc","name":"n","size":15,"retired_attribute":"x","tags":{"k":"v"},"rule":[{"port":80,"delay":5}]})");
  tfplugin5::UpgradeResourceState::Response resp;
  ASSERT_TRUE(service_->UpgradeResourceState(nullptr, &req, &resp).ok());
  EXPECT_EQ(resp.diagnostics_size(), 0);
  Value state = Decoded(resp.upgraded_state(), Thing());
  EXPECT_EQ(*state.Find("id"), Str("abc"));
  EXPECT_EQ(*state.Find("size"), Value::Int(15));
  EXPECT_EQ(*state.Find("tags"), Value::Map({{"k", Str("v")}}));
  EXPECT_EQ(state.Find("rule")->elements().size(), 1u);
  // nullptr means that the attribute doesn't exist in the value, which is something else than an
  // attribute that is null, as note is below.
  EXPECT_EQ(state.Find("retired_attribute"), nullptr);
  // Blocks the stored state does not mention read as empty, not null.
  EXPECT_EQ(*state.Find("volume"), Value::Set({}));
  EXPECT_EQ(*state.Find("filter"), Value::List({}));
  EXPECT_TRUE(state.Find("note")->is_null());
}

// test_thing has no import function of its own, even though the hooks have one; the service must
// refuse without calling anything.
TEST_F(ProviderServiceTest, ImportIsRefused) {
  tfplugin5::ImportResourceState::Request req;
  req.set_type_name("test_thing");
  req.set_id("123");
  tfplugin5::ImportResourceState::Response resp;
  ASSERT_TRUE(service_->ImportResourceState(nullptr, &req, &resp).ok());
  EXPECT_EQ(Summaries(resp.diagnostics()),
            std::vector<std::string>{"resource test_thing doesn't support import"});
  EXPECT_EQ(resp.imported_resources_size(), 0);
}

TEST_F(ProviderServiceTest, ImportRunsTheHookOnDataHoldingOnlyTheId) {
  struct Case {
    const char* name;
    const char* type_name;
    CrudFunc import_state;
    std::vector<std::string> want_diags;
    Value want_state;  // null: no imported resource
  };
  // The object the first case expects: the ID as the hook changed it, the two values it wrote, and
  // otherwise null attributes and empty blocks.
  Value imported = Full(Thing(), {{"id", Str("thing-123")},
                                  {"name", Str("from service")},
                                  {"capacity", Value::List({Obj({{"min", Value::Int(2)}})})}});
  // The first hook finds the requested ID, no name and the configured value, and may replace the
  // ID with another. The second writes a name before it fails, and nothing of it may be returned.
  // The third succeeds but clears the ID, which the service turns into an error. The last two
  // never reach a hook.
  const std::vector<Case> cases = {
      {"imports",
       "test_importable",
       [](const Context&, ResourceData& d, const std::any& configured) {
         EXPECT_EQ(d.Id(), "123");
         EXPECT_TRUE(d.Get("name").string_value().empty());
         EXPECT_NE(std::any_cast<TestConfig>(&configured), nullptr);
         EXPECT_TRUE(d.Set("name", Str("from service")).ok());
         EXPECT_TRUE(d.Set("capacity", Value::List({Obj({{"min", Value::Int(2)}})})).ok());
         d.SetId("thing-123");
         return Diagnostics();
       },
       {},
       imported},
      {"hook fails",
       "test_importable",
       [](const Context&, ResourceData& d, const std::any&) {
         EXPECT_TRUE(d.Set("name", Str("half")).ok());
         return Diagnostics::Error("no thing 123");
       },
       {"no thing 123"},
       Value()},
      {"hook clears the id",
       "test_importable",
       [](const Context&, ResourceData& d, const std::any&) {
         d.SetId("");
         return Diagnostics();
       },
       {"importing test_importable \"123\" found no object"},
       Value()},
      {"type without a hook",
       "test_thing",
       nullptr,
       {"resource test_thing doesn't support import"},
       Value()},
      {"unknown type",
       "test_nothing",
       nullptr,
       {"unknown resource type \"test_nothing\""},
       Value()},
  };
  // Needed for the first case, whose hook looks for the configured value. The other cases don't
  // depend on it.
  ASSERT_EQ(Configure(Obj({{"token", Str("t")}, {"api_url", Value()}})).diagnostics_size(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases without a hook leave the previous one in place. It can't run, as the service refuses
    // these types before calling anything.
    if (c.import_state) hooks_->import_state = c.import_state;
    tfplugin5::ImportResourceState::Request req;
    req.set_type_name(c.type_name);
    req.set_id("123");
    tfplugin5::ImportResourceState::Response resp;
    ASSERT_TRUE(service_->ImportResourceState(nullptr, &req, &resp).ok());
    EXPECT_EQ(Summaries(resp.diagnostics()), c.want_diags);
    // With an error the list must be empty; an entry holding a null state would not do.
    if (c.want_state.is_null()) {
      EXPECT_EQ(resp.imported_resources_size(), 0);
      continue;
    }
    ASSERT_EQ(resp.imported_resources_size(), 1);
    // The type must come back with the state.
    EXPECT_EQ(resp.imported_resources(0).type_name(), c.type_name);
    Value state = Decoded(resp.imported_resources(0).state(), Thing());
    EXPECT_EQ(state, c.want_state) << state.DebugString();
  }
}

// Every call that takes a value answers bad input or an unknown type name
// with exactly one error diagnostic.
TEST_F(ProviderServiceTest, MalformedInputGivesOneDiagnostic) {
  struct Bad {
    const char* name;
    tfplugin5::DynamicValue value;
  };
  // Two inputs that break the format and two that are well formed but don't fit the type, which
  // should be an object. Both the msgpack and the JSON decoder are covered. The byte strings are
  // given with their length, so no terminator is relied on.
  std::vector<Bad> bad;
  bad.push_back({"truncated msgpack", {}});
  bad.back().value.set_msgpack(std::string("\x8f\xa4name", 6));
  bad.push_back({"wrong kind", {}});
  bad.back().value.set_msgpack(std::string("\x01", 1));
  bad.push_back({"bad json", {}});
  bad.back().value.set_json("{\"name\": ");
  bad.push_back({"json of the wrong type", {}});
  bad.back().value.set_json("[1,2]");

  // Generic because each method has a response type of its own; what they share is the list of
  // diagnostics.
  auto count = [](const auto& resp) {
    for (const auto& d : resp.diagnostics()) EXPECT_EQ(d.severity(), tfplugin5::Diagnostic::ERROR);
    return resp.diagnostics_size();
  };
  // Each input goes to every method that decodes a DynamicValue from the configuration or the
  // state. A fresh request and response are used each time, so the counts can't add up across
  // methods.
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    {
      tfplugin5::PrepareProviderConfig::Request req;
      *req.mutable_config() = b.value;
      tfplugin5::PrepareProviderConfig::Response resp;
      service_->PrepareProviderConfig(nullptr, &req, &resp);
      EXPECT_EQ(count(resp), 1);
    }
    {
      tfplugin5::Configure::Request req;
      *req.mutable_config() = b.value;
      tfplugin5::Configure::Response resp;
      service_->Configure(nullptr, &req, &resp);
      EXPECT_EQ(count(resp), 1);
    }
    {
      tfplugin5::ValidateResourceTypeConfig::Request req;
      req.set_type_name("test_thing");
      *req.mutable_config() = b.value;
      tfplugin5::ValidateResourceTypeConfig::Response resp;
      service_->ValidateResourceTypeConfig(nullptr, &req, &resp);
      EXPECT_EQ(count(resp), 1);
    }
    {
      // Only the proposed state is bad. The prior state and the configuration are left out, which
      // reads as null and gives no diagnostic of its own.
      tfplugin5::PlanResourceChange::Request req;
      req.set_type_name("test_thing");
      *req.mutable_proposed_new_state() = b.value;
      tfplugin5::PlanResourceChange::Response resp;
      service_->PlanResourceChange(nullptr, &req, &resp);
      EXPECT_EQ(count(resp), 1);
    }
    {
      // The planned state is bad and the prior one absent. The service still answers a state, the
      // null prior one, and encoding that must not add a second diagnostic.
      tfplugin5::ApplyResourceChange::Request req;
      req.set_type_name("test_thing");
      *req.mutable_planned_state() = b.value;
      tfplugin5::ApplyResourceChange::Response resp;
      service_->ApplyResourceChange(nullptr, &req, &resp);
      EXPECT_EQ(count(resp), 1);
    }
    {
      tfplugin5::ReadResource::Request req;
      req.set_type_name("test_thing");
      *req.mutable_current_state() = b.value;
      tfplugin5::ReadResource::Response resp;
      service_->ReadResource(nullptr, &req, &resp);
      EXPECT_EQ(count(resp), 1);
    }
    {
      tfplugin5::ReadDataSource::Request req;
      req.set_type_name("test_listing");
      *req.mutable_config() = b.value;
      tfplugin5::ReadDataSource::Response resp;
      service_->ReadDataSource(nullptr, &req, &resp);
      EXPECT_EQ(count(resp), 1);
    }
  }
  {
    // Stored state arrives in another message than the values above, as JSON, so it is tested on
    // its own.
    tfplugin5::UpgradeResourceState::Request req;
    req.set_type_name("test_thing");
    req.mutable_raw_state()->set_json("{\"name\": ");
    tfplugin5::UpgradeResourceState::Response resp;
    service_->UpgradeResourceState(nullptr, &req, &resp);
    EXPECT_EQ(count(resp), 1);
  }
  {
    // No values are set, because the type is looked up before anything is decoded.
    tfplugin5::PlanResourceChange::Request req;
    req.set_type_name("test_nothing");
    tfplugin5::PlanResourceChange::Response resp;
    service_->PlanResourceChange(nullptr, &req, &resp);
    EXPECT_EQ(count(resp), 1);
  }
  {
    tfplugin5::ReadDataSource::Request req;
    req.set_type_name("test_nothing");
    tfplugin5::ReadDataSource::Response resp;
    service_->ReadDataSource(nullptr, &req, &resp);
    EXPECT_EQ(count(resp), 1);
  }
}

TEST_F(ProviderServiceTest, StopCancelsTheContextOfACallInFlight) {
  // Tells the test that the operation is running. Without it, Stop could come before the call had
  // registered its context and would cancel nothing.
  std::promise<void> started;
  // These start with the opposite of what is expected, so the test fails if the hook never runs.
  std::atomic<bool> cancelled_before{true};
  std::atomic<bool> cancelled_after{false};
  std::atomic<int64_t> deadline_minutes{0};
  hooks_->create = [&](const Context& ctx, ResourceData& d, const std::any&) {
    cancelled_before = ctx.Cancelled();
    // Counted in whole minutes, rounded down, so that the little time that has passed since the
    // call began doesn't make the check unsteady.
    deadline_minutes =
        std::chrono::duration_cast<std::chrono::seconds>(ctx.deadline() - Context::Clock::now())
            .count() /
        60;
    // Comes after the first two values are recorded and before the wait, so the test calls Stop
    // while the operation is waiting or about to.
    started.set_value();
    // Waits much longer than the test allows, so only a cancellation can end it in time. The
    // result says whether that was the reason.
    cancelled_after = ctx.WaitFor(60s);
    d.SetId("x");
    return Diagnostics();
  };
  auto started_future = started.get_future();
  // Needs a thread of its own, since the call doesn't return until Stop is called from this one.
  auto apply = std::async(std::launch::async, [&] {
    return Apply(Value(), Full(Thing(), {{"name", Str("n")}, {"id", Value::Unknown()}}));
  });
  // The time limit turns a hook that never starts into a failure at this line.
  ASSERT_EQ(started_future.wait_for(30s), std::future_status::ready);
  auto begin = std::chrono::steady_clock::now();
  tfplugin5::Stop::Request req;
  tfplugin5::Stop::Response resp;
  ASSERT_TRUE(service_->Stop(nullptr, &req, &resp).ok());
  EXPECT_EQ(resp.error(), "");
  ASSERT_EQ(apply.wait_for(30s), std::future_status::ready);
  // Less than the 60 seconds the hook would otherwise wait, so the operation ended because of
  // Stop.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
  // Being cancelled isn't an error by itself. The hook returned none, so none is reported.
  EXPECT_EQ(apply.get().diagnostics_size(), 0);
  EXPECT_FALSE(cancelled_before);
  EXPECT_TRUE(cancelled_after);
  EXPECT_EQ(deadline_minutes, 19);  // 20 minutes, less the moments already spent

  // A call after Stop starts with a live context of its own.
  hooks_->create = [&](const Context& ctx, ResourceData& d, const std::any&) {
    cancelled_before = ctx.Cancelled();
    d.SetId("y");
    return Diagnostics();
  };
  // Stop affects only the calls running at that moment; the service can still be used afterwards.
  Apply(Value(), Full(Thing(), {{"name", Str("n")}, {"id", Value::Unknown()}}));
  EXPECT_FALSE(cancelled_before);
}

TEST_F(ProviderServiceTest, ConcurrentCallsSeeTheirOwnData) {
  // Copies the name of its own call into the note, so a mix-up of data between calls would show as
  // a note that belongs to another.
  hooks_->update = [](const Context&, ResourceData& d, const std::any&) {
    EXPECT_TRUE(d.Set("note", d.Get("name")).ok());
    return Diagnostics();
  };
  std::vector<std::future<bool>> calls;
  // Eight threads with twenty applies each. The names, such as "n3-7" for thread 3 and round 7,
  // are all different, so a foreign value can't pass by chance.
  for (int i = 0; i < 8; ++i) {
    calls.push_back(std::async(std::launch::async, [this, i] {
      bool all_ok = true;
      for (int round = 0; round < 20; ++round) {
        Value planned = StoredThing();
        std::string name = "n" + std::to_string(i) + "-" + std::to_string(round);
        planned.mutable_attributes()["name"] = Value::String(name);
        Value state = Decoded(Apply(StoredThing(), planned).new_state(), Thing());
        // Collects the result in a bool; the thread returns it and the main thread does the check.
        all_ok = all_ok && *state.Find("note") == Value::String(name);
      }
      return all_ok;
    }));
  }
  // Runs while the applies are likely still under way, so the configured value is replaced while
  // operations are reading it.
  Configure(Obj({{"token", Str("t")}}));
  // get() waits for each thread, so they are all done before the service is destroyed.
  for (auto& c : calls) EXPECT_TRUE(c.get());
}

}  // namespace
}  // namespace framework
