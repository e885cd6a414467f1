// The session record kept for one signed-in organisation, and its one JSON form.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace veltora::auth {

struct StoredToken {
  std::string access_token;
  std::int64_t expires_at = 0;  // epoch milliseconds
  std::string org_id;
  std::string org_name;
  std::string user_id;
  std::string email;
  std::string client_id;

  bool operator==(const StoredToken&) const = default;
};

// The one writer: a compact object with the seven keys in field order.
std::string write_stored_token_json(const StoredToken& token);

// Reader of the `token` command argument (already parsed by the command layer). On failure the
// text is the reader's message ("missing field `email`", ...), which the command layer prefixes.
std::expected<StoredToken, std::string> read_stored_token_value(const nlohmann::json& value);

// Reader of the text kept in the secure store. Any failure reads as absent.
std::optional<StoredToken> read_stored_token_text(std::string_view text);

// Same parse as read_stored_token_text, but with the failure message (for tests and diagnostics
// that never leave the process).
std::expected<StoredToken, std::string> parse_stored_token_text(std::string_view text);

}  // namespace veltora::auth
