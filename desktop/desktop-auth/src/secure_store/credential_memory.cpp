/*
 * Implements the three credential operations on the public map `entries`. Each one counts the call
 * first, then answers a planted error if there is one, and only then touches the map, so a forced
 * failure is counted but changes nothing.
 */
#include "secure_store/credential_memory.hpp"

namespace veltora::auth::credential {

std::expected<GenericCredential, BackendError> MemoryCredentialBackend::read(
    std::string_view target_name) {
  ++calls;
  if (fail_read) return std::unexpected(*fail_read);
  const auto found = entries.find(target_name);
  if (found == entries.end()) {
    return std::unexpected(BackendError{BackendError::Kind::kNotFound, "Element not found."});
  }
  return found->second;
}

std::expected<void, BackendError> MemoryCredentialBackend::write(
    const GenericCredential& credential) {
  ++calls;
  if (fail_write) return std::unexpected(*fail_write);
  // Replaces an existing entry as a whole, so one target name stays one entry.
  entries.insert_or_assign(credential.target_name, credential);
  return {};
}

std::expected<void, BackendError> MemoryCredentialBackend::remove(std::string_view target_name) {
  ++calls;
  if (fail_remove) return std::unexpected(*fail_remove);
  // Looked up before erasing so that a missing entry is reported as kNotFound, as in read.
  const auto found = entries.find(target_name);
  if (found == entries.end()) {
    return std::unexpected(BackendError{BackendError::Kind::kNotFound, "Element not found."});
  }
  entries.erase(found);
  return {};
}

}  // namespace veltora::auth::credential
