#include "pkg/tf/numeric_id.h"

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace tf {
namespace {

TEST(NumericIdTest, ParsesDecimalTextOnly) {
  struct Case {
    const char* text;
    int64_t want;
  };
  const std::vector<Case> good = {
      {"17", 17},
      {"+17", 17},
      {"-3", -3},
      {"0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(c.text);
    base::StatusOr<int64_t> id = ParseNumericId(c.text, "rule id");
    ASSERT_TRUE(id.ok()) << id.status().message();
    EXPECT_EQ(*id, c.want);
  }
  for (const char* bad : {"", "abc", " 1", "1 ", "\t1", "1\n", "0x1", "1e3", "+", "-", "+-1", "-+1",
                          "--1", "++1", "+ 1", "1.0", "1_000", "12a"}) {
    SCOPED_TRACE(bad);
    base::StatusOr<int64_t> id = ParseNumericId(bad, "rule id");
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.status().code(), base::StatusCode::kInvalidArgument);
    EXPECT_EQ(id.status().message(),
              "parsing rule id \"" + std::string(bad) + "\": not a base-10 integer");
  }
  for (const char* huge :
       {"9223372036854775808", "-9223372036854775809", "+99999999999999999999"}) {
    SCOPED_TRACE(huge);
    base::StatusOr<int64_t> id = ParseNumericId(huge, "rule id");
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.status().code(), base::StatusCode::kInvalidArgument);
    EXPECT_EQ(id.status().message(),
              "parsing rule id \"" + std::string(huge) + "\": value out of range");
  }
  EXPECT_EQ(ParseNumericId("x", "note id").status().message(),
            "parsing note id \"x\": not a base-10 integer");
}

TEST(NumericIdTest, TextReadsBackAsTheSameNumber) {
  for (int64_t id : {int64_t{0}, int64_t{42}, int64_t{-7}, INT64_MAX, INT64_MIN}) {
    SCOPED_TRACE(id);
    const std::string text = NumericIdText(id);
    base::StatusOr<int64_t> back = ParseNumericId(text, "rule id");
    ASSERT_TRUE(back.ok()) << back.status().message();
    EXPECT_EQ(*back, id);
  }
  EXPECT_EQ(NumericIdText(-7), "-7");
  EXPECT_EQ(NumericIdText(INT64_MAX), "9223372036854775807");
}

}  // namespace
}  // namespace tf
