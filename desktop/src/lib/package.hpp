// Package identity: a Store install runs with the identity of its package, a direct download
// without. It decides update availability, the start-at-login mechanism and a toast's app id.
// A Linux process never has package identity; the packaged paths are reached through other
// implementations of the interface.
#pragma once

#include <expected>
#include <string>

namespace veltora {

class PackageIdentity {
 public:
  virtual ~PackageIdentity() = default;
  // The current package's full name; fails when the process has no package identity.
  virtual std::expected<std::string, std::string> current_package() const = 0;
  // The running application's user model id (the package's app id); fails without identity.
  virtual std::expected<std::string, std::string> app_user_model_id() const = 0;
};

// This system's answer, asked afresh on every call: no package identity.
const PackageIdentity& system_package_identity();

bool has_package_identity(const PackageIdentity& package);

// `updater_available`: a direct download (no package identity) updates itself. Never fails.
bool updater_available(const PackageIdentity& package);
bool updater_available();

}  // namespace veltora
