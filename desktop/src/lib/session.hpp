// The session commands: the stored session per organisation and the selected organisation, kept
// in the secure store (desktop-auth). UI thread; each answers the store's failure text unchanged.
#pragma once

#include <optional>
#include <string>

#include "lib/command.hpp"
#include "stored_token.hpp"

namespace veltora {

inline constexpr CommandDecl<Runs::ui, void, auth::StoredToken> kSaveToken{"save_token", {"token"}};
inline constexpr CommandDecl<Runs::ui, std::optional<auth::StoredToken>, std::string> kLoadToken{
    "load_token", {"orgId"}};
inline constexpr CommandDecl<Runs::ui, void, std::string> kClearToken{"clear_token", {"orgId"}};
inline constexpr CommandDecl<Runs::ui, void, std::string> kSetActiveOrg{"set_active_org",
                                                                        {"orgId"}};
inline constexpr CommandDecl<Runs::ui, std::optional<std::string>> kGetActiveOrg{"get_active_org"};
inline constexpr CommandDecl<Runs::ui, void> kClearActiveOrg{"clear_active_org"};

void add_session_commands(CommandRegistry& registry);

}  // namespace veltora
