// Inputs the fuzz targets (fuzz/) found, kept at the layer they belong to. The same bytes sit in
// fuzz/corpus/<target>/ so every fuzz run replays them too.
#include <gtest/gtest.h>

#include <string>

#include "framework/ipc.hpp"
#include "stored_token.hpp"

namespace {

constexpr std::string_view kKey =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Arguments nested 64,000 arrays deep overflowed the stack while the reader wrote them back out
// (fuzz/corpus/ipc_message/regression-deep-arguments). A page must get a refusal instead.
// Enabled once the reader refuses arguments past its nesting limit.
TEST(fuzz_regressions, IpcArgumentsNestedTooDeeplyAreRefused) {
  const std::size_t depth = 64000;
  std::string text = R"({"key":")" + std::string(kKey) + R"(","cmd":"x","args":{"a":)";
  text.append(depth, '[').append(depth, ']').append("}}");
  auto message = fw::parse_ipc_message(text, kKey);
  ASSERT_FALSE(message.has_value());
  EXPECT_EQ(message.error().find(kKey), std::string::npos);
}

// An unknown field may hold a number beyond the double range; the stored text still reads, as
// the record it names, and writes back as the writer's own text.
TEST(fuzz_regressions, StoredTokenWithAHugeNumberInAnUnknownFieldReads) {
  const std::string text =
      R"({"access_token":"t\u00a9\udB3d\ude00\n\"","expires_at":-9223372036854775808,)"
      R"("org_t":-91e4002036854775807,"org_id":"","org_name":"Caf\u00e9","user_id":"u",)"
      R"("email":"e","client_id":"c"})";
  auto token = veltora::auth::parse_stored_token_text(text);
  ASSERT_TRUE(token.has_value()) << token.error();
  EXPECT_EQ(token->access_token, "t\u00a9\U000df600\n\"");
  EXPECT_EQ(token->expires_at, INT64_MIN);
  const std::string written = veltora::auth::write_stored_token_json(*token);
  EXPECT_EQ(veltora::auth::parse_stored_token_text(written), token);
}

}  // namespace
