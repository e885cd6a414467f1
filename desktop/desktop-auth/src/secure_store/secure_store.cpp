/*
 * Maps the session operations onto text values in the process-wide credential store.
 * init_secure_store opens the Secret Service backend and passes it to install_secure_store, which
 * has to happen before the other operations can succeed. These go through read_value, write_value
 * or delete_value, which open the entry for an account anew on each call and keep no handle.
 * Failures become one text made of a fixed phrase and the cause, while a missing entry counts as a
 * normal result for reads and deletes.
 */
#include "secure_store/secure_store.hpp"

#include <exception>
#include <utility>

#include "secure_store/credential_libsecret.hpp"
#include "veltora/build_config.hpp"

namespace veltora::auth {
namespace {

constexpr std::string_view kInitFailed = "Could not open Windows Credential Manager: ";
constexpr std::string_view kOpenFailed = "Could not open the secure store: ";
constexpr std::string_view kReadActiveOrgFailed = "Could not read the selected organization: ";
constexpr std::string_view kWriteActiveOrgFailed = "Could not remember the selected organization: ";
constexpr std::string_view kDeleteActiveOrgFailed = "Could not clear the selected organization: ";
constexpr std::string_view kReadTokenFailed = "Could not read the secure store: ";
constexpr std::string_view kEncodeTokenFailed = "Could not encode the session: ";
constexpr std::string_view kWriteTokenFailed = "Could not save the session securely: ";
constexpr std::string_view kDeleteTokenFailed = "Could not clear the session: ";

std::unexpected<std::string> fail(std::string_view phrase, std::string_view cause) {
  std::string text(phrase);
  text += cause;
  return std::unexpected(std::move(text));
}

// A failure here carries kOpenFailed instead of the caller's phrase, so the text shows that the
// entry was never reached. The helpers below pass it on unchanged.
std::expected<credential::Entry, std::string> open(std::string_view account) {
  auto entry = credential::open_entry(veltora::build::kIdentifier, account);
  if (!entry) return fail(kOpenFailed, entry.error().text);
  return std::move(*entry);
}

// Has three outcomes: the text, nullopt when there is no entry, and an error for anything else. An
// empty stored text is still a value and not nullopt.
std::expected<std::optional<std::string>, std::string> read_value(std::string_view account,
                                                                  std::string_view phrase) {
  auto entry = open(account);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto value = credential::get_password(*entry);
  if (value) return std::optional<std::string>(std::move(*value));
  if (value.error().kind == credential::Error::Kind::kNoEntry) return std::nullopt;
  return fail(phrase, value.error().text);
}

std::expected<void, std::string> write_value(std::string_view account, std::string_view value,
                                             std::string_view phrase) {
  auto entry = open(account);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto written = credential::set_password(*entry, value);
  if (!written) return fail(phrase, written.error().text);
  return {};
}

// A missing entry counts as deleted, so calling it twice succeeds both times.
std::expected<void, std::string> delete_value(std::string_view account, std::string_view phrase) {
  auto entry = open(account);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto removed = credential::delete_credential(*entry);
  if (!removed && removed.error().kind != credential::Error::Kind::kNoEntry) {
    return fail(phrase, removed.error().text);
  }
  return {};
}

}  // namespace

// The store is replaced only after the backend has opened; on failure the previous default store,
// if any, stays in place.
std::expected<void, std::string> init_secure_store() {
  auto backend = credential::open_secret_service_backend();
  if (!backend) return fail(kInitFailed, backend.error());
  install_secure_store(std::move(*backend));
  return {};
}

void install_secure_store(std::shared_ptr<credential::CredentialBackend> backend) {
  auto store = std::make_shared<credential::Store>();
  // These settings shape the target name. With the divider "." and no prefix or suffix, the
  // account "active-org" becomes "active-org." followed by the application identifier. Changing
  // them would make existing entries unreachable.
  store->settings = credential::StoreSettings{.target_prefix = "",
                                              .divider = ".",
                                              .target_suffix = "",
                                              .persist = credential::Persist::kEnterprise};
  store->backend = std::move(backend);
  credential::set_default_store(std::move(store));
}

std::expected<std::optional<std::string>, std::string> read_active_org() {
  return read_value(kActiveOrgAccount, kReadActiveOrgFailed);
}

std::expected<void, std::string> write_active_org(std::string_view org_id) {
  return write_value(kActiveOrgAccount, org_id, kWriteActiveOrgFailed);
}

std::expected<void, std::string> delete_active_org() {
  return delete_value(kActiveOrgAccount, kDeleteActiveOrgFailed);
}

std::expected<std::optional<StoredToken>, std::string> read_token(std::string_view org_id) {
  auto text = read_value(org_id, kReadTokenFailed);
  // Two layers are unpacked in turn: the outer one tells whether the read failed, the inner one
  // whether an entry exists.
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::nullopt;
  // A text that is not a session record reads as no session; the entry stays as it is.
  return read_stored_token_text(**text);
}

std::expected<void, std::string> write_token(const StoredToken& token) {
  std::string json;
  // The writer has no error result, so an exception such as a failed allocation is turned into a
  // failure text here and does not leave this function.
  try {
    json = write_stored_token_json(token);
  } catch (const std::exception& error) {
    return fail(kEncodeTokenFailed, error.what());
  }
  return write_value(token.org_id, json, kWriteTokenFailed);
}

std::expected<void, std::string> delete_token(std::string_view org_id) {
  return delete_value(org_id, kDeleteTokenFailed);
}

}  // namespace veltora::auth
