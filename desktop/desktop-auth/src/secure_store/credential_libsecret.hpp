// The credential backend of the program: the Secret Service of the user's session (libsecret).
//
// One item per target name, in the schema "<application identifier>.Credential" with the string
// attributes "target", "user", "alias" and "comment". The blob is the item's secret, stored byte
// for byte as a binary value sent with content type "application/octet-stream" (a provider may
// report another type back; reading ignores it). New items go to the
// default collection; an existing item is updated where it is. The Secret Service knows one kind of
// persistence, so entries read back as Enterprise.
//
// The calls are synchronous: they run on the UI thread, one at a time, like the rest of the store.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "secure_store/credential.hpp"

namespace veltora::auth::credential {

// Connects to the Secret Service on the session bus. Fails with the bus's error text when there
// is no session bus; a missing or locked provider shows later, in the calls.
std::expected<std::shared_ptr<CredentialBackend>, std::string> open_secret_service_backend();

// The schema name of the items ("<application identifier>.Credential").
std::string secret_schema_name();

}  // namespace veltora::auth::credential
