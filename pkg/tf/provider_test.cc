// The provider block: where each setting comes from (the block, then the
// environment, then the default) and what configure refuses.
#include "pkg/tf/provider.h"

#include <gtest/gtest.h>

#include <any>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/sdk/context.h"
#include "framework/sdk/resource_data.h"
#include "framework/values/value.h"
#include "pkg/client/client.h"
#include "pkg/tf/environment.h"

namespace tf {
namespace {

using framework::Value;

// An attribute of the provider block: left out (nullopt) or set to a text.
using Setting = std::optional<std::string>;

// Runs the provider's configure callback on hand-built blocks and fixed environments, and compares
// the ProviderConfig or the error summaries that come back. The helper Configure packs both
// outcomes into one value for the table tests; the test of an unknown token calls the callback
// directly, since a Setting can hold only "left out" or a text. Two further tests look at the
// schema's flags and at the lookup over the real process environment, and the latter is the one
// that changes variables of the test process.
struct Configured {
  // Empty when configure returned no ProviderConfig, which is how the tests see a refusal.
  std::optional<ProviderConfig> config;
  // The summaries of all diagnostics in the order reported, whatever their severity, so an
  // unexpected warning would also break a comparison with this list.
  std::vector<std::string> errors;
};

// Configures a provider over `environment` alone, so the variables of the process running the test
// play no part. A nullopt becomes a null Value, an attribute left out, while "" becomes a known
// empty string; that difference decides whether the environment is asked.
Configured Configure(Setting token, Setting api_url, Setting account,
                     std::map<std::string, std::string, std::less<>> environment) {
  auto value = [](const Setting& s) { return s ? Value::String(*s) : Value(); };
  framework::Provider provider = Provider(FixedEnvironment(std::move(environment)));
  framework::ResourceData block(provider.schema,
                                Value::Object({{"token", value(token)},
                                               {"api_url", value(api_url)},
                                               {"account_identifier", value(account)}}),
                                Value());
  auto [configured, diags] = provider.configure(framework::Context(), block, {});
  Configured out;
  for (const auto& d : diags.items()) out.errors.push_back(d.summary);
  // Given a pointer, any_cast returns null instead of throwing when the any holds something else,
  // so a failed configure just leaves `config` empty.
  if (const auto* c = std::any_cast<ProviderConfig>(&configured)) out.config = *c;
  return out;
}

// These texts differ from the ones the cases put in the block, so a result shows which source it
// came from.
const std::map<std::string, std::string, std::less<>> kAllThree = {
    {"MARLOCK_RVO_TOKEN", "env-token"},
    {"MARLOCK_RVO_API_URL", "https://env.example/api"},
    {"MARLOCK_RVO_ACCOUNT_IDENTIFIER", "env-account"},
};

TEST(ConfigureProviderTest, EachSettingComesFromTheBlockThenTheEnvironment) {
  struct Case {
    const char* name;
    Setting token, api_url, account;
    std::map<std::string, std::string, std::less<>> environment;
    std::string want_token;
    std::optional<std::string> want_url;  // nullopt: no URL (the client's own default)
    std::string want_account;
  };
  const std::string kDefault = client::kDefaultBaseURL;
  // The two kinds of "empty" part ways here. An api_url of "" in the block is a choice and gives
  // no URL at all, even with the variable set; an empty MARLOCK_RVO_API_URL is no choice and gives
  // kDefault.
  const Case cases[] = {
      {"block only", "t", "https://block.example", "a", {}, "t", "https://block.example", "a"},
      {"environment only", std::nullopt, std::nullopt, std::nullopt, kAllThree, "env-token",
       "https://env.example/api", "env-account"},
      {"the block wins", "t", "https://block.example", "a", kAllThree, "t", "https://block.example",
       "a"},
      {"neither gives an api_url: the default", "t", std::nullopt, "a", {}, "t", kDefault, "a"},
      // An attribute set to "" keeps its meaning: an empty key, no URL.
      {"empty in the block beats the environment", "", "", "", kAllThree, "", std::nullopt, ""},
      {"an empty variable counts as unset",
       "t",
       std::nullopt,
       "a",
       {{"MARLOCK_RVO_API_URL", ""}},
       "t",
       kDefault,
       "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configured got = Configure(c.token, c.api_url, c.account, c.environment);
    // Stops the test on a refusal, since the checks below dereference `config`, and prints the
    // errors that explain it.
    ASSERT_TRUE(got.config) << ::testing::PrintToString(got.errors);
    EXPECT_EQ(got.config->token, c.want_token);
    EXPECT_EQ(got.config->account_id, c.want_account);
    if (c.want_url) {
      ASSERT_NE(got.config->api_url, nullptr);
      EXPECT_EQ(got.config->api_url->String(), *c.want_url);
    } else {
      EXPECT_EQ(got.config->api_url, nullptr);
    }
  }
}

// The lists are compared whole, so number and order count too: with neither setting given,
// configure has to report the token and then the account in one go, not stop at the first.
TEST(ConfigureProviderTest, AMissingTokenOrAccountNamesBothPlaces) {
  constexpr char kNoToken[] =
      "token is not set: set token in the provider block or MARLOCK_RVO_TOKEN in the environment";
  constexpr char kNoAccount[] =
      "account_identifier is not set: set account_identifier in the provider block or "
      "MARLOCK_RVO_ACCOUNT_IDENTIFIER in the environment";
  struct Case {
    const char* name;
    Setting token, account;
    std::map<std::string, std::string, std::less<>> environment;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"no token", std::nullopt, "a", {}, {kNoToken}},
      {"no account", "t", std::nullopt, {{"MARLOCK_RVO_TOKEN", "env"}}, {kNoAccount}},
      {"neither", std::nullopt, std::nullopt, {}, {kNoToken, kNoAccount}},
      {"empty variables",
       std::nullopt,
       std::nullopt,
       {{"MARLOCK_RVO_TOKEN", ""}, {"MARLOCK_RVO_ACCOUNT_IDENTIFIER", ""}},
       {kNoToken, kNoAccount}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The URL is always given, so the token and the account are the only settings that can be at
    // fault.
    Configured got = Configure(c.token, "https://x.example", c.account, c.environment);
    EXPECT_FALSE(got.config);
    EXPECT_EQ(got.errors, c.want);
  }
}

// "://x" has nothing in front of its colon, hence the missing scheme. The text comes from the
// variable, which shows that the fallback is parsed as well and that a bad one ends in an error,
// not in the default URL.
TEST(ConfigureProviderTest, AnApiUrlFromTheEnvironmentIsParsedLikeOneInTheBlock) {
  Configured got = Configure("t", std::nullopt, "a", {{"MARLOCK_RVO_API_URL", "://x"}});
  EXPECT_FALSE(got.config);
  EXPECT_EQ(got.errors, std::vector<std::string>{"parse \"://x\": missing protocol scheme"});
}

// Unknown is neither null nor a text: the block does set the token, but Terraform cannot give its
// value yet. The environment offers "env-token", and the result must still be "", because taking
// the variable would put another key in place of the one the user wrote.
TEST(ConfigureProviderTest, AValueNotYetKnownIsNotTakenFromTheEnvironment) {
  framework::Provider provider = Provider(FixedEnvironment(kAllThree));
  framework::ResourceData block(provider.schema,
                                Value::Object({{"token", Value::Unknown()},
                                               {"api_url", Value()},
                                               {"account_identifier", Value::String("a")}}),
                                Value());
  auto [configured, diags] = provider.configure(framework::Context(), block, {});
  ASSERT_FALSE(diags.HasError());
  EXPECT_EQ(std::any_cast<ProviderConfig>(configured).token, "");
}

TEST(ProviderSchemaTest, OnlyTheTokenIsSensitive) {
  const framework::Provider provider = Provider();
  for (const auto& [name, schema] : provider.schema.attributes()) {
    // The comparison works both ways: the token has to be sensitive, and an attribute with any
    // other name must not be.
    EXPECT_EQ(schema.sensitive, name == "token") << name;
    EXPECT_FALSE(schema.required) << name << ": the environment may give it";
  }
}

// The lookup is made once, before the variable exists, and must follow each later change, so it
// has to read the process environment on every call and not a copy taken when it was made.
TEST(ProcessEnvironmentTest, ReadsTheProcessesVariablesAndTakesEmptyAsUnset) {
  // A name nothing else uses; set only for this test.
  constexpr char kName[] = "MARLOCK_RVO_PROCESS_ENVIRONMENT_TEST";
  EnvironmentLookup environment = ProcessEnvironment();
  ASSERT_EQ(std::getenv(kName), nullptr);
  EXPECT_EQ(environment(kName), std::nullopt);
  // The last argument lets setenv replace an existing value; the second call needs that, as "v" is
  // still set by then.
  ASSERT_EQ(setenv(kName, "v", 1), 0);
  EXPECT_EQ(environment(kName), "v");
  ASSERT_EQ(setenv(kName, "", 1), 0);
  EXPECT_EQ(environment(kName), std::nullopt);
  unsetenv(kName);
}

}  // namespace
}  // namespace tf
