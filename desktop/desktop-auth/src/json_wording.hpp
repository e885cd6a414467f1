// How the JSON readers word a value they refuse. The session record's readers and the command
// dispatcher's argument checks share these texts, so a refusal reads the same wherever it comes
// from: "invalid type: integer `5`, expected a string".
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace veltora::json_wording {

// The {expected} part naming a scalar type.
namespace expected_name {
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kBool = "a boolean";
inline constexpr std::string_view kI64 = "i64";
}  // namespace expected_name

// The {found} part: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"abc\"", "sequence" or "map".
std::string describe_found(const nlohmann::json& value);

inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";
std::string describe_boolean(bool value);
std::string describe_integer(std::int64_t value);
std::string describe_integer(std::uint64_t value);
// For an integer kept as the digits it was written with (one that fits no 64-bit type).
std::string describe_integer_digits(std::string_view digits);
std::string describe_float(double value);
std::string describe_string(std::string_view text);

// A double as the shortest text that reads back to the same value, never with an exponent, and
// with ".0" added when it has no fraction: 1.5 -> "1.5", 1e5 -> "100000.0", 1e-7 -> "0.0000001".
// Infinities and NaN read "inf", "-inf" and "NaN".
std::string format_float(double value);

// The five message forms.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);

// invalid_type(describe_found(value), expected): a value of the wrong JSON type.
std::string type_mismatch(const nlohmann::json& value, std::string_view expected);

}  // namespace veltora::json_wording
