/*
 * Pins down the JSON form of a stored token: the bytes the writer emits, the input two readers
 * accept, and the wording of their refusals. Many tests take one sample record, splice a raw JSON
 * fragment into its text, and feed the result to the text reader and, by way of json::parse, to
 * the argument reader. Shared tables cover what both readers treat alike, while key order,
 * repeated keys and integers past 64 bits have separate tests because the readers differ there.
 * PrintTo sits in the token's own namespace because gtest finds it by argument-dependent lookup.
 */
#include "stored_token.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltora::auth {

// Readable failures.
void PrintTo(const StoredToken& token, std::ostream* out) {
  *out << write_stored_token_json(token);
}

}  // namespace veltora::auth

namespace {

using nlohmann::json;
using veltora::auth::parse_stored_token_text;
using veltora::auth::read_stored_token_text;
using veltora::auth::read_stored_token_value;
using veltora::auth::StoredToken;
using veltora::auth::write_stored_token_json;

// The baseline record. Its seven values all differ, so a reader or writer that swaps two text
// fields fails an equality check. The same data is spelt out again in sample_fields(), kSampleJson
// and the literal records in the tests, so a change here has to be made there too.
StoredToken sample() {
  return StoredToken{
      .access_token = "tok-1",
      .expires_at = 1767225600000,
      .org_id = "org_1",
      .org_name = "Acme",
      .user_id = "user_9",
      .email = "a@example.com",
      .client_id = "client-desktop",
  };
}

// The fields of sample() as raw JSON texts, in field order.
std::vector<std::pair<std::string, std::string>> sample_fields() {
  // The second half of each pair is JSON source, not a decoded value, so strings carry their own
  // quotes and a test can put any token there, even a broken one.
  return {{"access_token", R"("tok-1")"},
          {"expires_at", "1767225600000"},
          {"org_id", R"("org_1")"},
          {"org_name", R"("Acme")"},
          {"user_id", R"("user_9")"},
          {"email", R"("a@example.com")"},
          {"client_id", R"("client-desktop")"}};
}

// Joins the pairs as they stand, without escaping or checking them. That is what allows malformed
// fragments through; an empty list gives "{}".
std::string object_text(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string text = "{";
  for (const auto& [key, raw] : fields) {
    // The text holds just "{" before the first pair, so size 1 means no comma is due yet.
    if (text.size() > 1) text += ",";
    text += "\"" + key + "\":" + raw;
  }
  return text + "}";
}

// sample() as object text with `key` set to the raw JSON `raw` (appended when not a field).
std::string record_with(std::string_view key, std::string_view raw) {
  // A known key keeps its place in the field order, so only the value differs from kSampleJson.
  // Since `raw` is spliced in untouched, it may also smuggle in further members: `1,"extra":2`
  // under "extra" yields that key twice.
  auto fields = sample_fields();
  bool replaced = false;
  for (auto& [name, value] : fields) {
    if (name == key) {
      value = raw;
      replaced = true;
    }
  }
  // Appended last, so an unknown key is reached after all seven fields have been read.
  if (!replaced) fields.emplace_back(key, raw);
  return object_text(fields);
}

// The remaining fields keep their order. A key that matches no field leaves the record complete,
// so a misspelt name here would not produce a missing field.
std::string record_without(std::string_view key) {
  auto fields = sample_fields();
  std::erase_if(fields, [&](const auto& field) { return field.first == key; });
  return object_text(fields);
}

// A depth of 2 gives "[[]]": the innermost array is empty and adds no further level. The depth
// must not be negative, since the cast to size_t would turn it into a huge length.
std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

// Both readers on the same text: the argument reader gets it parsed by the command layer.
std::expected<StoredToken, std::string> read_as_argument(std::string_view text) {
  // json::parse throws on malformed text, so callers may pass only valid JSON; the tests on broken
  // text therefore use the text readers alone. Parsing also sorts the keys, merges repeated ones
  // and fixes how each number is stored before the argument reader sees anything.
  return read_stored_token_value(json::parse(text));
}

// Must match write_stored_token_json(sample()) byte for byte, including key order and the absence
// of spaces.
constexpr std::string_view kSampleJson =
    R"({"access_token":"tok-1","expires_at":1767225600000,"org_id":"org_1","org_name":"Acme",)"
    R"("user_id":"user_9","email":"a@example.com","client_id":"client-desktop"})";

TEST(StoredTokenWrite, WritesTheSevenKeysInFieldOrderWithoutWhiteSpace) {
  EXPECT_EQ(write_stored_token_json(sample()), kSampleJson);
}

TEST(StoredTokenWrite, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x1b\x1f", R"("\u0001\u001b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"a/b</script>", R"("a/b</script>")"},
      {"Zoë Müller 東京 😀", "\"Zoë Müller 東京 😀\""},
      {"", R"("")"},
  };
  for (const auto& [text, escaped] : cases) {
    StoredToken token = sample();
    token.org_name = text;
    const std::string written = write_stored_token_json(token);
    // The trailing comma, which precedes the next key, ties the match to the end of the value, so
    // extra characters after the expected text make the search fail.
    EXPECT_NE(written.find(R"("org_name":)" + escaped + ","), std::string::npos) << written;

    // Both readers decode it back to the same text.
    auto from_text = parse_stored_token_text(written);
    ASSERT_TRUE(from_text.has_value()) << from_text.error();
    EXPECT_EQ(from_text->org_name, text);
    auto from_argument = read_as_argument(written);
    ASSERT_TRUE(from_argument.has_value()) << from_argument.error();
    EXPECT_EQ(from_argument->org_name, text);
  }
}

TEST(StoredTokenWrite, WritesExpiresAtAsPlainDecimal) {
  // Both ends of the 64-bit range are included: the minimum has no positive counterpart in
  // int64_t, so code that negates first and then prints digits would overflow on it.
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "0"},
      {-1, "-1"},
      {-86400000, "-86400000"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const auto& [value, decimal] : cases) {
    StoredToken token = sample();
    token.expires_at = value;
    const std::string written = write_stored_token_json(token);
    // Without the comma, expecting "-1" would also be satisfied by a longer number such as -10.
    EXPECT_NE(written.find(R"("expires_at":)" + decimal + ","), std::string::npos) << written;
    // Comparing the whole expected object with the token fails cleanly when the reader returned an
    // error, so no has_value() check is needed first.
    EXPECT_EQ(parse_stored_token_text(written), token);
    EXPECT_EQ(read_as_argument(written), token);
  }
}

TEST(StoredTokenRoundTrip, LoadedRecordSavedBackIsStoredByteForByte) {
  // The organisation name mixes non-ASCII letters, quotes, a backslash, a tab, a slash and a
  // control character, so any escaping difference between reading and writing shows up as changed
  // bytes. The two empty fields check that empty text is written out and not dropped.
  StoredToken token = sample();
  token.org_name = "Équipe \"Nord\" \\ Ünits\t/\x02";
  token.user_id = "";
  token.email = "";
  const std::string stored = write_stored_token_json(token);

  // load_token: the stored text read and written again as the answer.
  auto loaded = parse_stored_token_text(stored);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  const std::string answer = write_stored_token_json(*loaded);
  EXPECT_EQ(answer, stored);

  // save_token: the page sends it back unchanged, or with only the user id repaired.
  auto saved = read_as_argument(answer);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(write_stored_token_json(*saved), stored);

  // The json object holds its keys in sorted order, with "access_token" followed by "client_id",
  // yet the rewritten record must come out in field order again.
  json repaired = json::parse(answer);
  repaired["user_id"] = "user_42";
  auto resaved = read_stored_token_value(repaired);
  ASSERT_TRUE(resaved.has_value()) << resaved.error();
  // Applies the same change to the expected token, so the comparison proves that nothing but the
  // user id moved.
  token.user_id = "user_42";
  EXPECT_EQ(write_stored_token_json(*resaved), write_stored_token_json(token));
}

TEST(StoredTokenRead, AcceptsAnyKeyOrderAndDropsUnknownKeys) {
  // "Access_Token" holds a number on purpose: if keys were matched without regard to case, it
  // would be refused as a wrong type or a duplicate. The nested value under "later" has to be
  // skipped as a whole.
  const std::string text =
      R"({"client_id":"client-desktop","email":"a@example.com","user_id":"user_9",)"
      R"("refresh_token":"r-1","org_name":"Acme","org_id":"org_1","expires_at":1767225600000,)"
      R"("Access_Token":5,"later":{"nested":[1,2.5e3,null,true,"x"]},"access_token":"tok-1"})";
  // The list holds the result of each reader, text reader first, so one loop body applies the same
  // checks to both.
  for (const auto& read : {parse_stored_token_text(text), read_as_argument(text)}) {
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, sample());
    EXPECT_EQ(write_stored_token_json(*read), kSampleJson);
  }
}

TEST(StoredTokenRead, AcceptsTheSevenElementArray) {
  // Elements carry no names, so position alone decides the field; the order is the field order of
  // the object form.
  const std::string text =
      R"(["tok-1",1767225600000,"org_1","Acme","user_9","a@example.com","client-desktop"])";
  EXPECT_EQ(parse_stored_token_text(text), sample());
  EXPECT_EQ(read_as_argument(text), sample());
}

TEST(StoredTokenRead, AcceptsEmptyTextsAndWholeRangeOfExpiresAt) {
  // json::parse stores non-negative integers as unsigned and negative ones as signed, so these
  // rows take the argument reader through both kinds. "-0" is an integer here and reads as plain
  // 0.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"-1", -1},
      {"-0", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& [raw, value] : cases) {
    const std::string text = record_with("expires_at", raw);
    for (const auto& read : {parse_stored_token_text(text), read_as_argument(text)}) {
      ASSERT_TRUE(read.has_value()) << raw << ": " << read.error();
      EXPECT_EQ(read->expires_at, value) << raw;
    }
  }

  // Empty text counts as a present value; only an absent key is a missing field.
  const std::string empty_user = record_with("user_id", R"("")");
  EXPECT_EQ(parse_stored_token_text(empty_user)->user_id, "");
  EXPECT_EQ(read_as_argument(empty_user)->user_id, "");
}

// One row of the shared refusal table: `name` labels a failing row in the output, `text` is the
// input, and `message` is the exact error wanted from both readers.
struct RefusalCase {
  const char* name;
  std::string text;
  std::string message;
};

// Refusals both readers word the same way.
TEST(StoredTokenRead, BothReadersRefuseWithTheSameMessage) {
  // "invalid type" means the wrong kind of value, "invalid value" an integer outside the signed
  // 64-bit range. Notation decides the kind: 1.0 and 1e3 are floating point even though they are
  // whole, and are shown as `1.0` and `1000.0`. Missing fields are reported in field order, so a
  // record with only org_id and expires_at names access_token. In the array form each element's
  // type is checked before the length, which is why ["t","1"] complains about "1" and not about
  // having two elements.
  const RefusalCase cases[] = {
      {"null record", "null", "invalid type: null, expected struct StoredToken"},
      {"string record", R"("tok")", R"(invalid type: string "tok", expected struct StoredToken)"},
      {"number record", "5", "invalid type: integer `5`, expected struct StoredToken"},
      {"boolean record", "false", "invalid type: boolean `false`, expected struct StoredToken"},
      {"null user id", record_with("user_id", "null"), "invalid type: null, expected a string"},
      {"number org id", record_with("org_id", "5"), "invalid type: integer `5`, expected a string"},
      {"boolean email", record_with("email", "true"),
       "invalid type: boolean `true`, expected a string"},
      {"array token", record_with("access_token", "[]"),
       "invalid type: sequence, expected a string"},
      {"object client id", record_with("client_id", R"({"a":1})"),
       "invalid type: map, expected a string"},
      {"float org name", record_with("org_name", "1.5"),
       "invalid type: floating point `1.5`, expected a string"},
      {"expires_at as string", record_with("expires_at", R"("5")"),
       R"(invalid type: string "5", expected i64)"},
      {"expires_at null", record_with("expires_at", "null"), "invalid type: null, expected i64"},
      {"expires_at boolean", record_with("expires_at", "false"),
       "invalid type: boolean `false`, expected i64"},
      {"expires_at array", record_with("expires_at", "[1]"),
       "invalid type: sequence, expected i64"},
      {"expires_at fraction", record_with("expires_at", "1.5"),
       "invalid type: floating point `1.5`, expected i64"},
      {"expires_at whole fraction", record_with("expires_at", "1.0"),
       "invalid type: floating point `1.0`, expected i64"},
      {"expires_at exponent", record_with("expires_at", "1e3"),
       "invalid type: floating point `1000.0`, expected i64"},
      {"expires_at negative exponent", record_with("expires_at", "-17e-1"),
       "invalid type: floating point `-1.7`, expected i64"},
      {"expires_at exponent above i64", record_with("expires_at", "1E19"),
       "invalid type: floating point `10000000000000000000.0`, expected i64"},
      {"expires_at just above i64", record_with("expires_at", "9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"expires_at u64 max", record_with("expires_at", "18446744073709551615"),
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"missing email", record_without("email"), "missing field `email`"},
      {"missing all", "{}", "missing field `access_token`"},
      {"key case counts", R"({"ACCESS_TOKEN":"x"})", "missing field `access_token`"},
      {"missing several", R"({"org_id":"o","expires_at":1})", "missing field `access_token`"},
      // A wrong type is reported at once, before any missing field.
      {"wrong type before missing", R"({"org_name":null})",
       "invalid type: null, expected a string"},
      {"six elements", R"(["t",1,"o","n","u","e"])",
       "invalid length 6, expected struct StoredToken with 7 elements"},
      {"empty array", "[]", "invalid length 0, expected struct StoredToken with 7 elements"},
      {"eight elements", R"(["t",1,"o","n","u","e","c",{"x":[]}])",
       "invalid length 8, expected fewer elements in array"},
      {"element type before short length", R"(["t","1"])",
       R"(invalid type: string "1", expected i64)"},
      {"element type before long length", R"(["t",1,"o","n","u","e",null,8])",
       "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    const auto from_text = parse_stored_token_text(c.text);
    ASSERT_FALSE(from_text.has_value()) << c.name;
    EXPECT_EQ(from_text.error(), c.message) << c.name;
    // The same refusal has to surface here as a result without a value.
    EXPECT_FALSE(read_stored_token_text(c.text).has_value()) << c.name;

    const auto from_argument = read_as_argument(c.text);
    ASSERT_FALSE(from_argument.has_value()) << c.name;
    EXPECT_EQ(from_argument.error(), c.message) << c.name;
  }
}

// Messages name the kind of value and not the key, so the three bad fields have different kinds:
// the integer in the message shows that "email" was visited first.
TEST(StoredTokenRead, ArgumentVisitsKeysInSortedOrder) {
  // "email" sorts before "org_id" and "user_id" whatever order the page wrote them in.
  const std::string text = R"({"user_id":null,"org_id":[],"email":5})";
  EXPECT_EQ(read_as_argument(text).error(), "invalid type: integer `5`, expected a string");
}

// Same input as the test above, opposite outcome: the text reader meets "user_id" first and stops
// at its null, before the array or the integer.
TEST(StoredTokenRead, StoredTextReportsInDocumentOrder) {
  const std::string text = R"({"user_id":null,"org_id":[],"email":5})";
  EXPECT_EQ(parse_stored_token_text(text).error(), "invalid type: null, expected a string");
}

TEST(StoredTokenRead, ArgumentKeyWrittenTwiceKeepsTheLastValue) {
  // substr(1) drops the record's opening brace so that the prefix can supply it, giving one object
  // with org_id at the front and again in its usual place.
  const std::string text = R"({"org_id":"first",)" + record_with("org_id", R"("last")").substr(1);
  auto read = read_as_argument(text);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->org_id, "last");
}

// A double is worded as an integer only where plain digits could have produced it. The 1E19 row of
// the shared table lies below 2^64, where digits would have been kept as an integer, so it is
// reported as floating point.
TEST(StoredTokenRead, ArgumentIntegersBeyondUnsigned64BitAreRefusedAsTooLarge) {
  // The command layer keeps such digits only as a double; the message shows the shortest digits
  // of that double, which are what the page's own writer prints for it.
  const std::pair<const char*, const char*> cases[] = {
      {"18446744073709551616", "invalid value: integer `18446744073709552000`, expected i64"},
      {"100000000000000000000", "invalid value: integer `100000000000000000000`, expected i64"},
      {"-9223372036854775809", "invalid value: integer `-9223372036854776000`, expected i64"},
      // The page's writer uses an exponent from 1e21 on.
      {"1e21", "invalid type: floating point `1000000000000000000000.0`, expected i64"},
      {"1000000000000000000000",
       "invalid type: floating point `1000000000000000000000.0`, expected i64"},
  };
  // The row -9223372036854775809 is the delicate one: as a double it rounds to exactly -2^63,
  // which does fit in i64, yet it must still be refused. The last two rows become the same double,
  // so digits and exponent give the same message.
  for (const auto& [raw, message] : cases) {
    const auto read = read_as_argument(record_with("expires_at", raw));
    ASSERT_FALSE(read.has_value()) << raw;
    EXPECT_EQ(read.error(), message) << raw;
  }
}

TEST(StoredTokenRead, ArgumentRefusesValuesNoPageCanSend) {
  json value = json::parse(kSampleJson);
  // Set directly because json::parse yields neither an infinity nor a binary value; it throws on a
  // number too large for a double.
  value["expires_at"] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(read_stored_token_value(value).error(),
            "invalid type: floating point `inf`, expected i64");
  value["expires_at"] = json::binary({1, 2});
  EXPECT_EQ(read_stored_token_value(value).error(), "invalid type: byte array, expected i64");
}

// Counterpart of the argument test above: the text reader still has the source digits, so
// 18446744073709551616 is quoted exactly and not as 18446744073709552000.
TEST(StoredTokenText, KeepsIntegerDigitsBeyond64BitAsWritten) {
  const std::pair<const char*, const char*> cases[] = {
      {"18446744073709551616", "invalid value: integer `18446744073709551616`, expected i64"},
      {"-9223372036854775809", "invalid value: integer `-9223372036854775809`, expected i64"},
      {"123456789012345678901234567890",
       "invalid value: integer `123456789012345678901234567890`, expected i64"},
  };
  for (const auto& [raw, message] : cases) {
    const auto read = parse_stored_token_text(record_with("expires_at", raw));
    ASSERT_FALSE(read.has_value()) << raw;
    EXPECT_EQ(read.error(), message) << raw;
  }
  // In a text field the same digits are a wrong type, not a value out of range.
  EXPECT_EQ(parse_stored_token_text(record_with("org_id", "18446744073709551616")).error(),
            "invalid type: integer `18446744073709551616`, expected a string");
}

// Only the text reader can notice a repeated key, because json::parse has merged the two before
// the argument reader runs.
TEST(StoredTokenText, FieldKeyTwiceReadsAsAbsent) {
  const std::string text = R"({"org_id":"first",)" + record_with("org_id", R"("last")").substr(1);
  EXPECT_EQ(parse_stored_token_text(text).error(), "duplicate field `org_id`");
  EXPECT_FALSE(read_stored_token_text(text).has_value());

  // Reported where the second key appears, whatever its value.
  const std::string twice_bad = R"({"email":"x","email":5,"email":6})";
  // The duplicate outranks both the wrong type of the second value and the absent access_token.
  EXPECT_EQ(parse_stored_token_text(twice_bad).error(), "duplicate field `email`");

  // Keys that are not fields may repeat.
  EXPECT_TRUE(read_stored_token_text(record_with("extra", R"(1,"extra":2)")).has_value());
}

TEST(StoredTokenText, AllowsWhiteSpaceAroundEveryToken) {
  // Uses space, tab, line feed and carriage return, the four white space characters JSON allows,
  // before and after the record, around colons and commas, and inside a skipped value.
  const std::string text =
      " \t\r\n{ \"access_token\" : \"tok-1\" ,\n\t\"expires_at\"\r:\n1767225600000 , \"org_id\":"
      "\"org_1\",\"org_name\":\"Acme\",\"user_id\":\"user_9\",\"email\":\"a@example.com\","
      "\"client_id\":\"client-desktop\" , \"x\" : [ 1 , { } , [ ] ] }\n\r\t ";
  EXPECT_EQ(read_stored_token_text(text), sample());
  EXPECT_EQ(read_stored_token_text(" [ \"tok-1\" , 1767225600000 , \"org_1\" , \"Acme\" , "
                                   "\"user_9\" , \"a@example.com\" , \"client-desktop\" ] "),
            sample());
}

TEST(StoredTokenText, DecodesEscapes) {
  // The first row mixes lowercase and uppercase hex digits. A surrogate pair joins into one
  // character: d83d gives 0x3D, de00 gives 0x200, and 0x10000 + 0x3D * 0x400 + 0x200 is U+1F600.
  // The last row needs its explicit length of 3 to keep the NUL in the middle.
  const std::pair<const char*, std::string> cases[] = {
      {R"("\u00e9\u00C9")", "éÉ"},
      {R"("\ud83d\ude00")", "😀"},
      {R"("\uD834\uDD1E")", "𝄞"},
      {R"("\/\"\\\b\f\n\r\t")", "/\"\\\b\f\n\r\t"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
  };
  for (const auto& [raw, decoded] : cases) {
    const auto read = read_stored_token_text(record_with("org_name", raw));
    ASSERT_TRUE(read.has_value()) << raw;
    EXPECT_EQ(read->org_name, decoded) << raw;
  }
  // A field key may itself be written with escapes.
  const std::string escaped_key = R"({"org\u005fid":"org_1",)" + record_without("org_id").substr(1);
  EXPECT_EQ(read_stored_token_text(escaped_key), sample());
}

TEST(StoredTokenText, ReadsMalformedTextAsAbsent) {
  const std::string valid(kSampleJson);
  // The rows that put a bad value under "x" show that a skipped value must still be valid JSON.
  // Several others alter the full sample: "truncated" cuts its closing brace, and "trailing comma"
  // replaces that brace with ",}".
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"white space only", " \n\t"},
      {"garbage after the object", valid + "x"},
      {"second value", valid + " {}"},
      {"comma after the object", valid + ","},
      {"NUL after the object", valid + std::string("\0", 1)},
      {"byte order mark", "\xEF\xBB\xBF" + valid},
      {"form feed as white space", "\f" + valid},
      {"truncated", valid.substr(0, valid.size() - 1)},
      {"trailing comma", valid.substr(0, valid.size() - 1) + ",}"},
      {"missing colon", R"({"access_token" "x"})"},
      {"single quotes", "{'access_token':'x'}"},
      {"comment", "/**/" + valid},
      {"unterminated string", R"({"access_token":"tok)"},
      {"raw line feed in string", record_with("org_name", "\"a\nb\"")},
      {"raw tab in string", record_with("org_name", "\"a\tb\"")},
      {"unknown escape", record_with("org_name", R"("\x41")")},
      {"short unicode escape", record_with("org_name", R"("\u00e")")},
      {"lone high surrogate", record_with("org_name", R"("\ud800")")},
      {"high surrogate then text", record_with("org_name", R"("\ud800abcdef")")},
      {"high surrogate then non-surrogate", record_with("org_name", R"("\ud800\u0041")")},
      {"two high surrogates", record_with("org_name", R"("\ud800\ud800")")},
      {"lone low surrogate", record_with("org_name", R"("\udc00")")},
      {"invalid UTF-8 byte", record_with("org_name", "\"\xFF\"")},
      {"overlong UTF-8", record_with("org_name", "\"\xC0\xAF\"")},
      {"UTF-8 encoded surrogate", record_with("org_name", "\"\xED\xA0\x80\"")},
      {"UTF-8 beyond U+10FFFF", record_with("org_name", "\"\xF4\x90\x80\x80\"")},
      {"truncated UTF-8", record_with("org_name", "\"\xE6\x9D\"")},
      {"leading zero in ignored key", record_with("x", "01")},
      {"bare minus", record_with("x", "-")},
      {"fraction without digits", record_with("x", "1.")},
      {"exponent without digits", record_with("x", "1e+")},
      {"plus sign", record_with("x", "+1")},
      {"NaN", record_with("x", "NaN")},
      {"misspelt literal", record_with("x", "tru")},
      {"capitalised literal", record_with("x", "True")},
      {"unclosed ignored array", record_with("x", "[1,2")},
      {"ignored object without value", record_with("x", R"({"a"})")},
      {"ignored object with number key", record_with("x", "{1:2}")},
  };
  // Only the refusal is checked, so the wording of syntax errors may change without touching this
  // table.
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(parse_stored_token_text(text).has_value()) << name;
    EXPECT_FALSE(read_stored_token_text(text).has_value()) << name;
  }
}

TEST(StoredTokenText, IgnoresAnyValidValueUnderAnUnknownKey) {
  // 1E+400 is beyond the range of a double but is accepted, as a skipped number only has to be
  // well formed. The object row repeats "a", since the duplicate rule covers the record's own
  // fields and not keys inside skipped values.
  const char* values[] = {
      "null",
      "true",
      "false",
      "0",
      "-0.0e-0",
      "1E+400",
      "1e-400",
      "123456789012345678901234567890123456789012345678901234567890",
      R"("\ud83d\ude00")",
      R"({"a":{"b":[{"c":null}]},"a":2})",
      "[]",
      "{}",
  };
  for (const char* raw : values) {
    EXPECT_EQ(read_stored_token_text(record_with("later", raw)), sample()) << raw;
  }
}

TEST(StoredTokenText, LimitsNestingTo128Levels) {
  // The record's own object is the first level.
  EXPECT_EQ(read_stored_token_text(record_with("deep", nested_arrays(127))), sample());
  // With the record as level 1, 127 arrays reach level 128 and pass, while 128 arrays reach level
  // 129 and fail.
  EXPECT_FALSE(read_stored_token_text(record_with("deep", nested_arrays(128))).has_value());

  // Builds 127 objects, each inside the last, around the number 1. The number adds no level, so
  // the text sits exactly at the limit.
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += R"({"k":)";
  objects += "1" + std::string(127, '}');
  EXPECT_EQ(read_stored_token_text(record_with("deep", objects)), sample());
  // One surrounding array pushes the same text to level 129, which shows that arrays and objects
  // count towards a single limit.
  EXPECT_FALSE(read_stored_token_text(record_with("deep", "[" + objects + "]")).has_value());

  // An eighth element of the array form is nested the same way.
  const std::string array_form =
      R"(["tok-1",1767225600000,"org_1","Acme","user_9","a@example.com","client-desktop",)";
  // Getting the length error means the eighth element was read through without hitting the nesting
  // limit.
  EXPECT_EQ(parse_stored_token_text(array_form + nested_arrays(127) + "]").error(),
            "invalid length 8, expected fewer elements in array");
  // One level deeper, the nesting failure comes before the length error; its wording is left open.
  EXPECT_NE(parse_stored_token_text(array_form + nested_arrays(128) + "]").error(),
            "invalid length 8, expected fewer elements in array");

  // Very deep input fails without exhausting the stack.
  EXPECT_FALSE(read_stored_token_text(record_with("deep", nested_arrays(1'000'000))).has_value());
}

}  // namespace
