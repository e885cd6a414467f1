/*
 * Decides whether this install may replace its own files. Two facts go into it: the distribution,
 * fixed when the program is built, and the package identity, asked through the interface on each
 * call. The shorter overloads fill in this build's and this system's own values and end in the
 * two-argument one, which holds the whole rule.
 */
#include "lib/package.hpp"

#include "veltora/build_config.hpp"

namespace veltora {
namespace {

constexpr const char* kNoPackage = "the process has no package identity";

class NoPackageIdentity final : public PackageIdentity {
 public:
  std::expected<std::string, std::string> current_package() const override {
    return std::unexpected(kNoPackage);
  }
  std::expected<std::string, std::string> app_user_model_id() const override {
    return std::unexpected(kNoPackage);
  }
};

}  // namespace

const PackageIdentity& system_package_identity() {
  // One stateless object for the whole process, so callers such as StartupPlatform can keep the
  // reference.
  static const NoPackageIdentity identity;
  return identity;
}

bool has_package_identity(const PackageIdentity& package) {
  return package.current_package().has_value();
}

Distribution build_distribution() {
  return build::kInstalledByPackageManager ? Distribution::kSystemPackage
                                           : Distribution::kDirectDownload;
}

bool installed_by_package_manager() { return build_distribution() == Distribution::kSystemPackage; }

bool updater_available(const PackageIdentity& package, Distribution distribution) {
  // The package's files are not ours to replace: a self-update would end in a permission error.
  if (distribution == Distribution::kSystemPackage) return false;
  return !has_package_identity(package);
}

bool updater_available(const PackageIdentity& package) {
  return updater_available(package, build_distribution());
}

bool updater_available() { return updater_available(system_package_identity()); }

}  // namespace veltora
