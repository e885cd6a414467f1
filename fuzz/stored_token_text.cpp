// The text kept in the secure store. A text that reads must write back to a text that reads as
// the same record, and the writer's own text must come back byte for byte. The command-argument
// reader, given the same text parsed as JSON, must read the same record.
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_check.hpp"
#include "stored_token.hpp"

using veltora::auth::parse_stored_token_text;
using veltora::auth::read_stored_token_text;
using veltora::auth::read_stored_token_value;
using veltora::auth::write_stored_token_json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto token = parse_stored_token_text(text);
  auto optional = read_stored_token_text(text);
  FUZZ_CHECK(token.has_value() == optional.has_value());
  if (!token) {
    FUZZ_CHECK(!token.error().empty());
    return 0;
  }
  FUZZ_CHECK(*optional == *token);

  // Text fields hold valid UTF-8 only: the store's blob is converted to UTF-16 on write.
  for (const std::string* field : {&token->access_token, &token->org_id, &token->org_name,
                                   &token->user_id, &token->email, &token->client_id})
    FUZZ_CHECK(fuzz::is_utf8(*field));

  const std::string written = write_stored_token_json(*token);
  auto reread = parse_stored_token_text(written);
  FUZZ_CHECK(reread && *reread == *token);
  FUZZ_CHECK(write_stored_token_json(*reread) == written);

  // The writer's output is also JSON that the argument reader takes as the same record.
  auto doc = nlohmann::json::parse(written, nullptr, false);
  FUZZ_CHECK(!doc.is_discarded());
  auto from_value = read_stored_token_value(doc);
  FUZZ_CHECK(from_value && *from_value == *token);

  // And the original text, read as a JSON value, is the same record too. Only where the JSON
  // library takes it: an unknown field may hold a number beyond the double range (such as
  // "1e400"), which the store's reader passes over unread and the library refuses.
  auto original = nlohmann::json::parse(text, nullptr, false);
  if (!original.is_discarded()) {
    auto original_value = read_stored_token_value(original);
    FUZZ_CHECK(original_value && *original_value == *token);
  }
  return 0;
}
