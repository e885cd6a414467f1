/*
 * Binds each session command to one call of the secure store and returns that call's result as it
 * is; no handler uses the application object or keeps state of its own.
 */
#include "lib/session.hpp"

#include "secure_store/secure_store.hpp"

namespace veltora {

void add_session_commands(CommandRegistry& registry) {
  registry.add(kSaveToken,
               [](fw::App&, const auth::StoredToken& token) { return auth::write_token(token); });
  registry.add(kLoadToken,
               [](fw::App&, const std::string& org_id) { return auth::read_token(org_id); });
  registry.add(kClearToken,
               [](fw::App&, const std::string& org_id) { return auth::delete_token(org_id); });
  registry.add(kSetActiveOrg,
               [](fw::App&, const std::string& org_id) { return auth::write_active_org(org_id); });
  // Read and deleted without an id, unlike the tokens, which are looked up by organisation.
  registry.add(kGetActiveOrg, [](fw::App&) { return auth::read_active_org(); });
  registry.add(kClearActiveOrg, [](fw::App&) { return auth::delete_active_org(); });
}

}  // namespace veltora
