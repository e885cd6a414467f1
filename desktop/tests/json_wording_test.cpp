/*
 * Checks the English wording that describes a JSON value found where another kind was expected.
 * The first tests cover the description of the found value, both for values built in C++ and for
 * numbers parsed from text. Number formatting is then tested on its own, since its result ends up
 * inside those descriptions. The last tests put a description and an expected name together into
 * whole messages. The tests share no state and can run in any order.
 */
#include "json_wording.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace {

namespace wording = veltora::json_wording;
using nlohmann::json;

// `name` is used only to label a failure.
struct FoundCase {
  const char* name;
  json value;
  std::string expected;
};

// The two integer limits need different 64-bit types, one signed and one unsigned, and both must
// print in full. A whole float keeps its ".0", which sets it apart from an integer.
TEST(JsonWording, DescribesEveryKindOfValue) {
  const FoundCase cases[] = {
      {"null", nullptr, "null"},
      {"true", true, "boolean `true`"},
      {"false", false, "boolean `false`"},
      {"positive integer", 5, "integer `5`"},
      {"negative integer", -42, "integer `-42`"},
      {"i64 min", std::numeric_limits<std::int64_t>::min(), "integer `-9223372036854775808`"},
      {"u64 max", std::numeric_limits<std::uint64_t>::max(), "integer `18446744073709551615`"},
      {"float", 1.5, "floating point `1.5`"},
      {"whole float", 2.0, "floating point `2.0`"},
      {"string", "abc", "string \"abc\""},
      {"empty string", "", "string \"\""},
      {"non-ASCII string", "Zoë", "string \"Zoë\""},
      {"array", json::array({1, 2}), "sequence"},
      {"empty array", json::array(), "sequence"},
      {"object", json::object({{"a", 1}}), "map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wording::describe_found(c.value), c.expected) << c.name;
  }
}

// "-0" is read as an integer and so loses its sign. 9223372036854775808 is one more than the
// signed maximum and stays an integer as an unsigned value. "1e3" is floating point although its
// value is whole.
TEST(JsonWording, DescribesNumbersAsParsedFromText) {
  // The parser decides integer or floating point from how the number was written.
  const std::pair<const char*, const char*> cases[] = {
      {"5", "integer `5`"},
      {"-0", "integer `0`"},
      {"9223372036854775808", "integer `9223372036854775808`"},
      {"1.5", "floating point `1.5`"},
      {"1.0", "floating point `1.0`"},
      {"1e3", "floating point `1000.0`"},
      {"1e5", "floating point `100000.0`"},
      {"-2.5E-3", "floating point `-0.0025`"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(wording::describe_found(json::parse(text)), expected) << text;
  }
}

// No exponent is ever expected, only the shortest digits that read back as the same double, padded
// with zeros. So 2^64, exactly 18446744073709551616, becomes 18446744073709552000.0.
TEST(JsonWording, FormatsFloatsPositionallyWithShortestDigits) {
  const std::pair<double, std::string> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {2.0, "2.0"},
      {-2.0, "-2.0"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e5, "100000.0"},
      {123.456, "123.456"},
      {1e-7, "0.0000001"},
      {1.2345e-7, "0.00000012345"},
      {1e21, "1000000000000000000000.0"},
      {0x1p64, "18446744073709552000.0"},
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0') + ".0"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [value, expected] : cases) {
    // Comparing text lets the table tell -0.0 from 0.0 and check NaN, which numeric equality could
    // not do.
    EXPECT_EQ(wording::format_float(value), expected) << value;
  }
}

TEST(JsonWording, KeepsIntegerDigitsAsWritten) {
  // One above the unsigned 64-bit maximum: the digits are passed as text because no 64-bit integer
  // could hold them.
  EXPECT_EQ(wording::describe_integer_digits("18446744073709551616"),
            "integer `18446744073709551616`");
  EXPECT_EQ(wording::describe_integer_digits("-9223372036854775809"),
            "integer `-9223372036854775809`");
}

TEST(JsonWording, BuildsTheFiveMessageForms) {
  EXPECT_EQ(wording::invalid_type("null", wording::expected_name::kString),
            "invalid type: null, expected a string");
  // The value is an integer as expected but one too large for i64, hence "invalid value" and not
  // "invalid type".
  EXPECT_EQ(wording::invalid_value("integer `9223372036854775808`", wording::expected_name::kI64),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(wording::invalid_length(6, "struct StoredToken with 7 elements"),
            "invalid length 6, expected struct StoredToken with 7 elements");
  EXPECT_EQ(wording::missing_field("email"), "missing field `email`");
  EXPECT_EQ(wording::duplicate_field("org_id"), "duplicate field `org_id`");
}

// The found value is described first, then joined to the expected name.
TEST(JsonWording, TypeMismatchNamesFoundAndExpected) {
  EXPECT_EQ(wording::type_mismatch(5, wording::expected_name::kString),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(wording::type_mismatch("yes", wording::expected_name::kBool),
            "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(wording::type_mismatch(nullptr, wording::expected_name::kBool),
            "invalid type: null, expected a boolean");
  EXPECT_EQ(wording::type_mismatch(json::parse("1.5"), wording::expected_name::kI64),
            "invalid type: floating point `1.5`, expected i64");
}

}  // namespace
