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

// How this build reaches its users, fixed when it is built. The system package (.deb) installs
// into folders of the package manager, which also delivers its updates.
enum class Distribution { kDirectDownload, kSystemPackage };
Distribution build_distribution();
bool installed_by_package_manager();

// `updater_available`: only a direct download without package identity updates itself; a Store
// package or a system package is updated by its package manager. Never fails.
bool updater_available(const PackageIdentity& package, Distribution distribution);
bool updater_available(const PackageIdentity& package);
bool updater_available();

}  // namespace veltora
