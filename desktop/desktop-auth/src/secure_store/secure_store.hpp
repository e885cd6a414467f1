// The secure session store: one session record per signed-in organisation and the id of the
// organisation last selected, kept as generic credentials in the process-wide credential store.
//
// Entries are addressed by account (the organisation id, or "active-org") and the application
// identifier; the target name is the account, a full stop and the identifier. Every operation
// answers a value or one failure text: a fixed phrase followed by the credential layer's cause.
// All of them run on the UI thread, one at a time.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "secure_store/credential.hpp"
#include "stored_token.hpp"

namespace veltora::auth {

// The account of the selected-organisation entry.
inline constexpr std::string_view kActiveOrgAccount = "active-org";

// Installs the Secret Service as the process-wide store. On failure the text is
// "Could not open Windows Credential Manager: " and the cause; every later operation then fails
// with "Could not open the secure store: " and the no-store cause.
std::expected<void, std::string> init_secure_store();

// Installs a store with the settings of the program over another backend (the memory backend of
// the unit tests).
void install_secure_store(std::shared_ptr<credential::CredentialBackend> backend);

// get_active_org: the stored organisation id (the empty text included), or none without an entry.
std::expected<std::optional<std::string>, std::string> read_active_org();
// set_active_org: remembers `org_id` as given; the empty text is stored as an empty blob.
std::expected<void, std::string> write_active_org(std::string_view org_id);
// clear_active_org: also succeeds when there was no entry.
std::expected<void, std::string> delete_active_org();

// load_token: the session of `org_id`; none without an entry or when its text is not a session
// record (the entry is then left in place).
std::expected<std::optional<StoredToken>, std::string> read_token(std::string_view org_id);
// save_token: stores the record in its JSON form under its own org_id.
std::expected<void, std::string> write_token(const StoredToken& token);
// clear_token: also succeeds when there was no entry.
std::expected<void, std::string> delete_token(std::string_view org_id);

}  // namespace veltora::auth
