/*
 * Builds refusal messages in two layers: the describe functions turn a value into a short phrase,
 * and the message functions set that phrase, a count or a field name into a fixed sentence.
 * type_mismatch joins the layers for a parsed JSON value, while the other functions take text or
 * scalars directly. Nothing here keeps state, so calls may come in any order.
 */
#include "json_wording.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

namespace veltora::json_wording {

namespace {

// The extra 3 in the reserve is the space and the two backquotes.
std::string backquoted(std::string_view word, std::string_view value) {
  std::string out;
  out.reserve(word.size() + value.size() + 3);
  out.append(word).append(" `").append(value).append("`");
  return out;
}

}  // namespace

std::string describe_found(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::boolean:
      return describe_boolean(value.get<bool>());
    case Type::number_integer:
      return describe_integer(value.get<std::int64_t>());
    // Unsigned numbers keep their own case because those above the int64_t maximum would change
    // value if read as signed.
    case Type::number_unsigned:
      return describe_integer(value.get<std::uint64_t>());
    case Type::number_float:
      return describe_float(value.get<double>());
    case Type::string:
      return describe_string(value.get_ref<const std::string&>());
    case Type::array:
      return std::string(kFoundSequence);
    case Type::object:
      return std::string(kFoundMap);
    case Type::binary:
      return "byte array";
    case Type::null:
    // A discarded value, the result of a failed non-throwing parse, is worded as null.
    case Type::discarded:
      break;
  }
  return std::string(kFoundNull);
}

std::string describe_boolean(bool value) { return backquoted("boolean", value ? "true" : "false"); }

std::string describe_integer(std::int64_t value) {
  return backquoted("integer", std::to_string(value));
}

std::string describe_integer(std::uint64_t value) {
  return backquoted("integer", std::to_string(value));
}

// The digits are never converted to a number, so their length cannot cause overflow.
std::string describe_integer_digits(std::string_view digits) {
  return backquoted("integer", digits);
}

std::string describe_float(double value) {
  return backquoted("floating point", format_float(value));
}

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  out.append(text).append("\"");
  return out;
}

std::string format_float(double value) {
  // Both checks must precede the conversion: to_chars writes these values without an exponent, and
  // the parsing below relies on finding an 'e'.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // The shortest round-trip digits come out of to_chars in scientific form ("-1.2345e-07");
  // spell them out positionally.
  std::array<char, 64> buffer{};
  // With no precision given, a double needs at most 24 characters in this form, so the buffer
  // cannot run out.
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::scientific);
  const std::string_view sci(buffer.data(), result.ptr - buffer.data());

  std::string out;
  std::size_t i = 0;
  if (sci[i] == '-') {
    out.push_back('-');
    ++i;
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (; i < e_pos; ++i) {
    if (sci[i] != '.') digits.push_back(sci[i]);
  }
  int exponent = 0;
  const char* exp_begin = sci.data() + e_pos + 1;
  // from_chars accepts a leading minus but not a plus, which to_chars writes for exponents of zero
  // and above.
  if (*exp_begin == '+') ++exp_begin;
  std::from_chars(exp_begin, sci.data() + sci.size(), exponent);

  // Digits before the decimal point.
  const long point = static_cast<long>(exponent) + 1;
  const long count = static_cast<long>(digits.size());
  // 1e-7 has digits "1" and point -6, so six zeros follow "0.".
  if (point <= 0) {
    out.append("0.").append(static_cast<std::size_t>(-point), '0').append(digits);
  } else if (point >= count) {
    // 1e5 has point 6 and one digit, so five zeros are added; zero itself has point 1 and gives
    // "0.0".
    out.append(digits).append(static_cast<std::size_t>(point - count), '0').append(".0");
  } else {
    // 1234.5 has digits "12345" and point 4, which splits them into "1234" and "5".
    out.append(digits, 0, static_cast<std::size_t>(point))
        .append(".")
        .append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out.append(found).append(", expected ").append(expected);
  return out;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string out = "invalid value: ";
  out.append(found).append(", expected ").append(expected);
  return out;
}

// Unlike the integer phrases, the count stands bare, without backquotes: "invalid length 3,
// expected ...".
std::string invalid_length(std::size_t count, std::string_view expected) {
  std::string out = "invalid length ";
  out.append(std::to_string(count)).append(", expected ").append(expected);
  return out;
}

std::string missing_field(std::string_view field) {
  std::string out = "missing field `";
  out.append(field).append("`");
  return out;
}

std::string duplicate_field(std::string_view field) {
  std::string out = "duplicate field `";
  out.append(field).append("`");
  return out;
}

std::string type_mismatch(const nlohmann::json& value, std::string_view expected) {
  return invalid_type(describe_found(value), expected);
}

}  // namespace veltora::json_wording
