/*
 * Converts a session record to JSON and back, from stored text or from an already parsed value.
 * Both readers accept an object with named fields or an array by position, and both rely on the
 * order of kFieldNames. The text reader is a hand-written recursive descent parser: a Cursor moves
 * over the input, each read function leaves it just behind what it consumed, and the first error
 * ends the parse. Wrong types, lengths and missing fields are worded through json_wording, while
 * syntax errors name a byte offset.
 */
#include "stored_token.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "json_wording.hpp"

namespace veltora::auth {

namespace {

namespace wording = veltora::json_wording;

using Status = std::expected<void, std::string>;

constexpr std::size_t kFieldCount = 7;
// The order matters four times: it is the order of writing, the position in the array form, the
// order in which missing fields are reported, and the index used by text_field. A change here must
// be carried over to text_field, kExpiresAt and the "7 elements" text.
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "access_token", "expires_at", "org_id", "org_name", "user_id", "email", "client_id"};
constexpr std::size_t kExpiresAt = 1;

constexpr std::string_view kExpectedRecord = "struct StoredToken";
constexpr std::string_view kExpectedAllElements = "struct StoredToken with 7 elements";
constexpr std::string_view kExpectedFewerElements = "fewer elements in array";

// Containers open at once, the record's own object or array included.
constexpr int kMaxDepth = 128;

// The six text fields by position; expires_at has none.
template <typename Token>
auto* text_field(Token& token, std::size_t index) {
  // As a template it serves both a const and a mutable token. The cast in the default branch gives
  // the null pointer the same type as the other returns, which the deduced return type requires.
  // Callers dereference the result directly, so they must handle kExpiresAt first.
  switch (index) {
    case 0:
      return &token.access_token;
    case 2:
      return &token.org_id;
    case 3:
      return &token.org_name;
    case 4:
      return &token.user_id;
    case 5:
      return &token.email;
    case 6:
      return &token.client_id;
    default:
      return static_cast<decltype(&token.org_id)>(nullptr);
  }
}

std::optional<std::size_t> field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (kFieldNames[i] == key) return i;
  }
  return std::nullopt;
}

// The two directions are worded differently: 3 elements are refused with the "7 elements" text, 9
// with "fewer elements in array".
Status array_length_check(std::size_t count) {
  if (count < kFieldCount) {
    return std::unexpected(wording::invalid_length(count, kExpectedAllElements));
  }
  if (count > kFieldCount) {
    return std::unexpected(wording::invalid_length(count, kExpectedFewerElements));
  }
  return {};
}

// Reports just the first gap in the order of kFieldNames, so an empty object is refused for
// "access_token".
Status first_missing(const std::array<bool, kFieldCount>& seen) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (!seen[i]) return std::unexpected(wording::missing_field(kFieldNames[i]));
  }
  return {};
}

// Writes the text as a quoted JSON string. Quotation mark, backslash and the control characters
// are escaped; bytes from 0x80 up are copied as they are, so UTF-8 text stays UTF-8.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : text) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass the test for control
    // characters below. The cast prevents that.
    const auto byte = static_cast<unsigned char>(ch);
    switch (byte) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (byte < 0x20) {
          out.append("\\u00").push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// ---- the command argument (already parsed) ---------------------------------------------------

std::expected<std::int64_t, std::string> expires_at_from_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::number_integer:
      return value.get<std::int64_t>();
    // The library's parser stores integers without a minus sign as unsigned, so ordinary
    // timestamps arrive here. Values up to 9223372036854775807 fit; one more is refused as an
    // invalid value, not as a wrong type.
    case Type::number_unsigned: {
      const auto unsigned_value = value.get<std::uint64_t>();
      if (unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(unsigned_value);
      }
      return std::unexpected(wording::invalid_value(wording::describe_integer(unsigned_value),
                                                    wording::expected_name::kI64));
    }
    case Type::number_float: {
      // The parser keeps integer digits beyond both 64-bit types only as a double, and the page's
      // writer prints every whole number below 1e21 as plain digits, the same shortest digits
      // format_float gives. Such a value was written as an integer: refuse it as too large.
      const double number = value.get<double>();
      // Smaller whole numbers would have fitted one of the 64-bit types, so a double there was
      // written with a fraction or exponent. The lower bound includes -2^63 itself, because
      // -9223372036854775809 rounds to exactly that double.
      const bool beyond_integers = number >= 0x1p64 || number <= -0x1p63;
      if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 1e21 &&
          beyond_integers) {
        // For 1e20 the formatted text is "100000000000000000000.0", and cutting two characters
        // leaves the plain digits for the message.
        std::string digits = wording::format_float(number);
        digits.resize(digits.size() - 2);  // the ".0"
        return std::unexpected(wording::invalid_value(wording::describe_integer_digits(digits),
                                                      wording::expected_name::kI64));
      }
      return std::unexpected(
          wording::invalid_type(wording::describe_float(number), wording::expected_name::kI64));
    }
    default:
      return std::unexpected(wording::type_mismatch(value, wording::expected_name::kI64));
  }
}

// Stores one parsed value in the field at `index`. A null or a number is not converted for a text
// field but refused as a type mismatch.
Status field_from_value(StoredToken& token, std::size_t index, const nlohmann::json& value) {
  if (index == kExpiresAt) {
    auto number = expires_at_from_value(value);
    if (!number) return std::unexpected(std::move(number.error()));
    token.expires_at = *number;
    return {};
  }
  if (!value.is_string()) {
    return std::unexpected(wording::type_mismatch(value, wording::expected_name::kString));
  }
  *text_field(token, index) = value.get_ref<const std::string&>();
  return {};
}

// ---- the stored text ---------------------------------------------------------------------------

struct Cursor {
  // A view only: the text given to the parser must stay alive while the cursor and the number
  // tokens cut from it are in use.
  std::string_view text;
  std::size_t pos = 0;
};

constexpr int kEnd = -1;

// Answers the byte as 0 to 255, or kEnd behind the last one. The unsigned cast keeps a byte 0xFF
// from looking like kEnd, which is -1. Nothing is consumed.
int peek(const Cursor& cursor) {
  return cursor.pos < cursor.text.size() ? static_cast<unsigned char>(cursor.text[cursor.pos])
                                         : kEnd;
}

void skip_whitespace(Cursor& cursor) {
  while (cursor.pos < cursor.text.size()) {
    const char ch = cursor.text[cursor.pos];
    // JSON allows just these four characters as whitespace, so isspace, which accepts more and
    // depends on the locale, would not do.
    if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') break;
    ++cursor.pos;
  }
}

// The offset counts bytes from 0 and is wherever the cursor stands, so callers leave it on the
// offending byte before calling.
std::unexpected<std::string> syntax_error(const Cursor& cursor, std::string_view what) {
  std::string text(what);
  text.append(" at offset ").append(std::to_string(cursor.pos));
  return std::unexpected(std::move(text));
}

bool is_digit(int ch) { return ch >= '0' && ch <= '9'; }

// Checks the word alone and not what follows. In "truex" the x is left behind and is refused by
// whoever expects a comma, a closing bracket or the end.
Status read_literal(Cursor& cursor, std::string_view word) {
  if (cursor.text.substr(cursor.pos, word.size()) != word) {
    return syntax_error(cursor, "expected value");
  }
  cursor.pos += word.size();
  return {};
}

struct NumberToken {
  std::string_view text;
  bool integral = true;  // no fraction, no exponent
};

// Follows the JSON grammar without computing a value, so the digits survive exactly as written. At
// least one digit is needed after the sign, after the point and in the exponent: "-", "1." and
// "1e+" are refused.
std::expected<NumberToken, std::string> read_number(Cursor& cursor) {
  const std::size_t start = cursor.pos;
  NumberToken token;
  if (peek(cursor) == '-') ++cursor.pos;
  // A leading zero stands alone. From "012" only "0" is taken, and the caller then stumbles over
  // the 1.
  if (peek(cursor) == '0') {
    ++cursor.pos;
  } else if (is_digit(peek(cursor))) {
    while (is_digit(peek(cursor))) ++cursor.pos;
  } else {
    return syntax_error(cursor, "invalid number");
  }
  if (peek(cursor) == '.') {
    token.integral = false;
    ++cursor.pos;
    if (!is_digit(peek(cursor))) return syntax_error(cursor, "invalid number");
    while (is_digit(peek(cursor))) ++cursor.pos;
  }
  if (peek(cursor) == 'e' || peek(cursor) == 'E') {
    token.integral = false;
    ++cursor.pos;
    if (peek(cursor) == '+' || peek(cursor) == '-') ++cursor.pos;
    if (!is_digit(peek(cursor))) return syntax_error(cursor, "invalid number");
    while (is_digit(peek(cursor))) ++cursor.pos;
  }
  token.text = cursor.text.substr(start, cursor.pos - start);
  return token;
}

// Expects a code point up to 0x10FFFF that is no surrogate; read_escape ensures both. The lead
// byte carries the top bits and each further byte six more: U+20AC becomes 0xE2 0x82 0xAC.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Four hex digits after "\u".
std::expected<char32_t, std::string> read_hex4(Cursor& cursor) {
  char32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    // The end of the text is -1 and falls into the error branch like other non-digits. The cursor
    // moves one digit at a time, so the reported offset is that of the first bad one.
    const int ch = peek(cursor);
    int digit = 0;
    if (ch >= '0' && ch <= '9') {
      digit = ch - '0';
    } else if (ch >= 'a' && ch <= 'f') {
      digit = ch - 'a' + 10;
    } else if (ch >= 'A' && ch <= 'F') {
      digit = ch - 'A' + 10;
    } else {
      return syntax_error(cursor, "invalid escape");
    }
    value = value * 16 + static_cast<char32_t>(digit);
    ++cursor.pos;
  }
  return value;
}

// The bytes of one well-formed UTF-8 sequence starting with a non-ASCII lead byte.
Status copy_utf8_sequence(Cursor& cursor, std::string& out) {
  const auto lead = static_cast<unsigned char>(cursor.text[cursor.pos]);
  std::size_t length = 0;
  // Only the second byte has narrower bounds for some lead bytes. After 0xED it must not exceed
  // 0x9F, since 0xED 0xA0 0x80 would encode the surrogate U+D800.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // UTF-16 surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    // Reached by a continuation byte without a lead, by 0xC0 and 0xC1, which could only start
    // overlong forms, and by 0xF5 and above.
    return syntax_error(cursor, "invalid UTF-8");
  }
  // Must come before the loop, which reads up to `length` bytes without looking for the end. On
  // failure the cursor stays on the lead byte and nothing has been appended.
  if (cursor.text.size() - cursor.pos < length) return syntax_error(cursor, "invalid UTF-8");
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(cursor.text[cursor.pos + i]);
    const unsigned char min = i == 1 ? low : 0x80;
    const unsigned char max = i == 1 ? high : 0xBF;
    if (byte < min || byte > max) return syntax_error(cursor, "invalid UTF-8");
  }
  out.append(cursor.text.substr(cursor.pos, length));
  cursor.pos += length;
  return {};
}

Status read_escape(Cursor& cursor, std::string& out) {
  ++cursor.pos;  // the backslash
  const int ch = peek(cursor);
  ++cursor.pos;
  switch (ch) {
    case '"':
    case '\\':
    case '/':
      out.push_back(static_cast<char>(ch));
      return {};
    case 'b':
      out.push_back('\b');
      return {};
    case 'f':
      out.push_back('\f');
      return {};
    case 'n':
      out.push_back('\n');
      return {};
    case 'r':
      out.push_back('\r');
      return {};
    case 't':
      out.push_back('\t');
      return {};
    case 'u':
      break;
    default:
      // Steps back so that the offset names the unknown character. At the end of the text it also
      // undoes the step past the end.
      --cursor.pos;
      return syntax_error(cursor, "invalid escape");
  }
  auto unit = read_hex4(cursor);
  if (!unit) return std::unexpected(std::move(unit.error()));
  char32_t code_point = *unit;
  // A low surrogate may appear only as the second half of a pair, so one in first place is
  // refused.
  if (code_point >= 0xDC00 && code_point <= 0xDFFF) return syntax_error(cursor, "lone surrogate");
  if (code_point >= 0xD800 && code_point <= 0xDBFF) {
    if (cursor.text.substr(cursor.pos, 2) != "\\u") return syntax_error(cursor, "lone surrogate");
    cursor.pos += 2;
    auto low = read_hex4(cursor);
    if (!low) return std::unexpected(std::move(low.error()));
    if (*low < 0xDC00 || *low > 0xDFFF) return syntax_error(cursor, "lone surrogate");
    // Each half carries ten bits above 0x10000. For D83D and DE00 that is 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
  }
  append_utf8(out, code_point);
  return {};
}

// A string value, decoded. The cursor is on the opening quotation mark.
std::expected<std::string, std::string> read_string(Cursor& cursor) {
  ++cursor.pos;
  std::string out;
  while (true) {
    const int ch = peek(cursor);
    // Has to be tested before the control characters, because kEnd is below 0x20 as well and would
    // get the wrong message.
    if (ch == kEnd) return syntax_error(cursor, "unterminated string");
    if (ch == '"') {
      ++cursor.pos;
      return out;
    }
    if (ch == '\\') {
      if (auto status = read_escape(cursor, out); !status) return std::unexpected(status.error());
    } else if (ch < 0x20) {
      return syntax_error(cursor, "control character in string");
    } else if (ch < 0x80) {
      out.push_back(static_cast<char>(ch));
      ++cursor.pos;
    } else if (auto status = copy_utf8_sequence(cursor, out); !status) {
      return std::unexpected(status.error());
    }
  }
}

// Validates and passes over one value. `depth` counts the containers around it.
Status skip_value(Cursor& cursor, int depth) {
  const int ch = peek(cursor);
  switch (ch) {
    case '"': {
      // The text is decoded and dropped; reading it is what checks its escapes and UTF-8.
      auto text = read_string(cursor);
      if (!text) return std::unexpected(std::move(text.error()));
      return {};
    }
    case 't':
      return read_literal(cursor, "true");
    case 'f':
      return read_literal(cursor, "false");
    case 'n':
      return read_literal(cursor, "null");
    case '[':
    case '{':
      break;
    default: {
      if (ch != '-' && !is_digit(ch)) return syntax_error(cursor, "expected value");
      auto number = read_number(cursor);
      if (!number) return std::unexpected(std::move(number.error()));
      return {};
    }
  }

  // Bounds the recursion, and with it the stack, for deeply nested input. The record calls with
  // depth 1, so 127 further containers may be open inside it; the next one gives 129 and is
  // refused. Scalars do not count.
  if (depth + 1 > kMaxDepth) return syntax_error(cursor, "nesting too deep");
  const bool is_object = ch == '{';
  const char close = is_object ? '}' : ']';
  ++cursor.pos;
  skip_whitespace(cursor);
  if (peek(cursor) == close) {
    ++cursor.pos;
    return {};
  }
  while (true) {
    if (is_object) {
      if (peek(cursor) != '"') return syntax_error(cursor, "expected key");
      if (auto key = read_string(cursor); !key) return std::unexpected(std::move(key.error()));
      skip_whitespace(cursor);
      if (peek(cursor) != ':') return syntax_error(cursor, "expected ':'");
      ++cursor.pos;
      skip_whitespace(cursor);
    }
    if (auto status = skip_value(cursor, depth + 1); !status) return status;
    skip_whitespace(cursor);
    if (peek(cursor) == ',') {
      // After a comma the loop demands another member, so a trailing comma fails: a closing brace
      // is no key and a closing bracket is no value.
      ++cursor.pos;
      skip_whitespace(cursor);
    } else if (peek(cursor) == close) {
      ++cursor.pos;
      return {};
    } else {
      return syntax_error(cursor, is_object ? "expected ',' or '}'" : "expected ',' or ']'");
    }
  }
}

// Tries the signed type, then the unsigned one, then falls back to the digits. 9223372036854775808
// takes the second way, a number of thirty digits the third. from_chars does not depend on the
// locale.
std::string describe_number(const NumberToken& number) {
  const char* first = number.text.data();
  const char* last = first + number.text.size();
  if (number.integral) {
    std::int64_t signed_value = 0;
    if (std::from_chars(first, last, signed_value).ec == std::errc{}) {
      return wording::describe_integer(signed_value);
    }
    std::uint64_t unsigned_value = 0;
    if (std::from_chars(first, last, unsigned_value).ec == std::errc{}) {
      return wording::describe_integer(unsigned_value);
    }
    return wording::describe_integer_digits(number.text);
  }
  double value = 0;
  if (std::from_chars(first, last, value).ec == std::errc{}) return wording::describe_float(value);
  // Out of the double range: show it as written.
  std::string text = "floating point `";
  text.append(number.text).append("`");
  return text;
}

// The {found} of a value that has the wrong type. Containers are not read any further: the
// refusal ends the parse.
std::expected<std::string, std::string> describe_value(Cursor& cursor) {
  switch (peek(cursor)) {
    case '"': {
      auto text = read_string(cursor);
      if (!text) return std::unexpected(std::move(text.error()));
      return wording::describe_string(*text);
    }
    case 't':
    case 'f': {
      const bool value = peek(cursor) == 't';
      if (auto status = read_literal(cursor, value ? "true" : "false"); !status) {
        return std::unexpected(status.error());
      }
      return wording::describe_boolean(value);
    }
    case 'n':
      if (auto status = read_literal(cursor, "null"); !status) {
        return std::unexpected(status.error());
      }
      return std::string(wording::kFoundNull);
    case '[':
      return std::string(wording::kFoundSequence);
    case '{':
      return std::string(wording::kFoundMap);
    default: {
      if (peek(cursor) != '-' && !is_digit(peek(cursor))) {
        return syntax_error(cursor, "expected value");
      }
      auto number = read_number(cursor);
      if (!number) return std::unexpected(std::move(number.error()));
      return describe_number(*number);
    }
  }
}

Status field_from_text(Cursor& cursor, StoredToken& token, std::size_t index) {
  if (index == kExpiresAt) {
    const int ch = peek(cursor);
    if (ch == '-' || is_digit(ch)) {
      auto number = read_number(cursor);
      if (!number) return std::unexpected(std::move(number.error()));
      // The spelling decides and not the value: 5.0 and 5e0 are refused as a wrong type although
      // both are whole numbers.
      if (!number->integral) {
        return std::unexpected(
            wording::invalid_type(describe_number(*number), wording::expected_name::kI64));
      }
      const char* first = number->text.data();
      // The token holds nothing but an optional minus sign and digits, so the only possible
      // failure is a number outside 64 signed bits. It is then quoted as written.
      const auto result = std::from_chars(first, first + number->text.size(), token.expires_at);
      if (result.ec != std::errc{}) {
        return std::unexpected(wording::invalid_value(
            wording::describe_integer_digits(number->text), wording::expected_name::kI64));
      }
      return {};
    }
    auto found = describe_value(cursor);
    if (!found) return std::unexpected(std::move(found.error()));
    return std::unexpected(wording::invalid_type(*found, wording::expected_name::kI64));
  }

  if (peek(cursor) == '"') {
    auto text = read_string(cursor);
    if (!text) return std::unexpected(std::move(text.error()));
    *text_field(token, index) = std::move(*text);
    return {};
  }
  auto found = describe_value(cursor);
  if (!found) return std::unexpected(std::move(found.error()));
  return std::unexpected(wording::invalid_type(*found, wording::expected_name::kString));
}

// The record's object; the cursor is on its opening brace.
Status record_from_object_text(Cursor& cursor, StoredToken& token) {
  // Marks the fields already read, both to refuse repeated ones and to find missing ones at the
  // closing brace.
  std::array<bool, kFieldCount> seen{};
  ++cursor.pos;
  skip_whitespace(cursor);
  if (peek(cursor) == '}') {
    ++cursor.pos;
    return first_missing(seen);
  }
  while (true) {
    if (peek(cursor) != '"') return syntax_error(cursor, "expected key");
    auto key = read_string(cursor);
    if (!key) return std::unexpected(std::move(key.error()));
    skip_whitespace(cursor);
    if (peek(cursor) != ':') return syntax_error(cursor, "expected ':'");
    ++cursor.pos;
    skip_whitespace(cursor);

    if (const auto index = field_index(*key)) {
      // Tested before the value is read, so a repeated field is reported as such even when its
      // second value is malformed.
      if (seen[*index]) return std::unexpected(wording::duplicate_field(kFieldNames[*index]));
      if (auto status = field_from_text(cursor, token, *index); !status) return status;
      seen[*index] = true;
    } else if (auto status = skip_value(cursor, 1); !status) {
      return status;
    }

    skip_whitespace(cursor);
    if (peek(cursor) == ',') {
      ++cursor.pos;
      skip_whitespace(cursor);
    } else if (peek(cursor) == '}') {
      ++cursor.pos;
      // Missing fields come up only at the closing brace, so an earlier syntax or type error is
      // reported first.
      return first_missing(seen);
    } else {
      return syntax_error(cursor, "expected ',' or '}'");
    }
  }
}

// The record's seven-element array; the cursor is on its opening bracket.
Status record_from_array_text(Cursor& cursor, StoredToken& token) {
  std::size_t count = 0;
  ++cursor.pos;
  skip_whitespace(cursor);
  if (peek(cursor) == ']') {
    ++cursor.pos;
    return array_length_check(count);
  }
  while (true) {
    if (count < kFieldCount) {
      if (auto status = field_from_text(cursor, token, count); !status) return status;
    } else if (auto status = skip_value(cursor, 1); !status) {
      return status;
    }
    ++count;

    skip_whitespace(cursor);
    if (peek(cursor) == ',') {
      ++cursor.pos;
      skip_whitespace(cursor);
    } else if (peek(cursor) == ']') {
      ++cursor.pos;
      return array_length_check(count);
    } else {
      return syntax_error(cursor, "expected ',' or ']'");
    }
  }
}

}  // namespace

// Writes the fields in the order of kFieldNames without whitespace, expires_at as a bare number
// and the others as strings. The object branch of the text reader takes this form back.
std::string write_stored_token_json(const StoredToken& token) {
  std::string out;
  out.reserve(256);
  out.push_back('{');
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('"');
    out.append(kFieldNames[i]).append("\":");
    // Must be decided before text_field is used, which answers null for this index.
    if (i == kExpiresAt) {
      out.append(std::to_string(token.expires_at));
    } else {
      append_json_string(out, *text_field(token, i));
    }
  }
  out.push_back('}');
  return out;
}

// Reads a record from a parsed value by the same rules as the text reader, except that repeated
// keys cannot occur here: the object has already merged them.
std::expected<StoredToken, std::string> read_stored_token_value(const nlohmann::json& value) {
  StoredToken token;
  if (value.is_object()) {
    // The command layer's objects keep their keys sorted: fields are checked in that order.
    std::array<bool, kFieldCount> seen{};
    for (const auto& [key, item] : value.get_ref<const nlohmann::json::object_t&>()) {
      const auto index = field_index(key);
      // Unknown keys are ignored without a look at their value.
      if (!index) continue;
      if (auto status = field_from_value(token, *index, item); !status) {
        return std::unexpected(std::move(status.error()));
      }
      seen[*index] = true;
    }
    if (auto status = first_missing(seen); !status) {
      return std::unexpected(std::move(status.error()));
    }
    return token;
  }
  if (value.is_array()) {
    const auto& items = value.get_ref<const nlohmann::json::array_t&>();
    // Stops after seven elements, since there is no field for an eighth. The length is checked
    // afterwards, so a wrong type among the first seven is reported before a wrong length.
    for (std::size_t i = 0; i < items.size() && i < kFieldCount; ++i) {
      if (auto status = field_from_value(token, i, items[i]); !status) {
        return std::unexpected(std::move(status.error()));
      }
    }
    if (auto status = array_length_check(items.size()); !status) {
      return std::unexpected(std::move(status.error()));
    }
    return token;
  }
  return std::unexpected(wording::invalid_type(wording::describe_found(value), kExpectedRecord));
}

// Accepts one record with optional whitespace around it. The token is filled step by step, but
// after an error only the error is returned, so callers do not see a half-filled record.
std::expected<StoredToken, std::string> parse_stored_token_text(std::string_view text) {
  Cursor cursor{text};
  skip_whitespace(cursor);
  StoredToken token;
  Status status;
  switch (peek(cursor)) {
    case kEnd:
      return syntax_error(cursor, "expected value");
    case '{':
      status = record_from_object_text(cursor, token);
      break;
    case '[':
      status = record_from_array_text(cursor, token);
      break;
    default: {
      // A scalar is described and refused at once; text behind it is not examined.
      auto found = describe_value(cursor);
      if (!found) return std::unexpected(std::move(found.error()));
      return std::unexpected(wording::invalid_type(*found, kExpectedRecord));
    }
  }
  if (!status) return std::unexpected(std::move(status.error()));
  skip_whitespace(cursor);
  // Refuses a second value or stray text behind the record. kEnd is reliable here because a zero
  // byte in the text is answered as 0 and not as the end.
  if (peek(cursor) != kEnd) return syntax_error(cursor, "trailing characters");
  return token;
}

// Drops the error text: broken syntax, a wrong type and a missing field all become nullopt.
// Callers that need the reason use parse_stored_token_text.
std::optional<StoredToken> read_stored_token_text(std::string_view text) {
  auto token = parse_stored_token_text(text);
  if (!token) return std::nullopt;
  return std::move(*token);
}

}  // namespace veltora::auth
