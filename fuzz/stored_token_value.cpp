// The `token` command argument, as the command layer parses it. A record that reads must write
// a text that the store's reader takes as the same record, and that text must be stable.
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_check.hpp"
#include "stored_token.hpp"

using veltora::auth::parse_stored_token_text;
using veltora::auth::read_stored_token_value;
using veltora::auth::write_stored_token_json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = nlohmann::json::parse(fuzz::as_text(data, size), nullptr, false);
  if (value.is_discarded()) return 0;
  auto token = read_stored_token_value(value);
  if (!token) {
    FUZZ_CHECK(!token.error().empty());
    return 0;
  }
  const std::string written = write_stored_token_json(*token);
  auto reread = parse_stored_token_text(written);
  FUZZ_CHECK(reread && *reread == *token);
  FUZZ_CHECK(write_stored_token_json(*reread) == written);
  return 0;
}
