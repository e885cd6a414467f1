// A credential backend that keeps entries in process memory, for unit tests. Its fields are open so
// a test can plant entries (also malformed blobs), inspect what was written and make calls fail.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "secure_store/credential.hpp"

namespace veltora::auth::credential {

class MemoryCredentialBackend final : public CredentialBackend {
 public:
  std::expected<GenericCredential, BackendError> read(std::string_view target_name) override;
  std::expected<void, BackendError> write(const GenericCredential& credential) override;
  std::expected<void, BackendError> remove(std::string_view target_name) override;

  // Entries by target name.
  std::map<std::string, GenericCredential, std::less<>> entries;
  // When set, the matching call fails with this error and changes nothing.
  std::optional<BackendError> fail_read;
  std::optional<BackendError> fail_write;
  std::optional<BackendError> fail_remove;
  // Every call, failed ones included.
  int calls = 0;
};

}  // namespace veltora::auth::credential
