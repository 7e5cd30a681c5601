// The provider block's max_retries and its environment variable.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/sdk/testing/resource_data.h"
#include "pkg/client/retry_policy.h"
#include "pkg/tf/provider.h"

namespace tf {
namespace {

// A table of provider blocks and variable values is run through MaxRetriesSetting alone, with no
// configure call in between. Each row builds its block from JSON and an environment of at most one
// variable, then checks either the number that comes back or that the call fails with
// kInvalidArgument.
TEST(MaxRetriesSetting, BlockThenEnvironmentThenDefault) {
  struct Case {
    const char* name;
    const char* block;           // the provider block as JSON
    const char* variable;        // MARLOCK_RVO_MAX_RETRIES; null when unset
    std::optional<int> retries;  // nothing: configuration fails
  };
  // The block counts by being set, not by its value: max_retries 0 beside a variable of 7 gives 0,
  // so 0 must not be read as "left out".
  const Case cases[] = {
      {"neither", R"({})", nullptr, client::kDefaultMaxRetries},
      {"empty variable", R"({})", "", client::kDefaultMaxRetries},
      {"variable", R"({})", "7", 7},
      {"variable turns retrying off", R"({})", "0", 0},
      {"block", R"({"max_retries": 2})", nullptr, 2},
      {"block 0 over the variable", R"({"max_retries": 0})", "7", 0},
      {"block at the limit", R"({"max_retries": 10})", nullptr, 10},
      {"block too high", R"({"max_retries": 11})", nullptr, std::nullopt},
      {"block negative", R"({"max_retries": -1})", nullptr, std::nullopt},
      {"variable too high", R"({})", "11", std::nullopt},
      {"variable not a number", R"({})", "many", std::nullopt},
      {"variable with a trailing space", R"({})", "3 ", std::nullopt},
  };
  const framework::Block schema = Provider().schema;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    framework::ResourceData d = framework::testing::NewDataSourceData(
        schema, framework::testing::ObjectFromJson(schema, c.block));
    // A null variable makes an environment without the entry, "" one with an empty text; both rows
    // must end at the same default.
    EnvironmentLookup environment = c.variable == nullptr
                                        ? FixedEnvironment({})
                                        : FixedEnvironment({{kMaxRetriesVariable, c.variable}});
    auto retries = MaxRetriesSetting(d, environment);
    if (c.retries) {
      // An assertion that stops the test, because the next line dereferences the result.
      ASSERT_TRUE(retries.ok()) << retries.status().message();
      EXPECT_EQ(*retries, *c.retries);
    } else {
      ASSERT_FALSE(retries.ok());
      EXPECT_EQ(retries.status().code(), base::StatusCode::kInvalidArgument);
    }
  }
}

}  // namespace
}  // namespace tf
