// Who updates the program: a direct download updates itself; a Store package and the system
// package (.deb) are updated by their package manager, so the page never offers the update row.
#include <gtest/gtest.h>

#include "lib/package.hpp"
#include "veltora/build_config.hpp"

namespace {

using veltora::Distribution;

class FixedPackage final : public veltora::PackageIdentity {
 public:
  explicit FixedPackage(bool packaged) : packaged_(packaged) {}
  std::expected<std::string, std::string> current_package() const override {
    if (!packaged_) return std::unexpected("no package");
    return "VeltoraTasks_1.0_x64__8wekyb3d8bbwe";
  }
  std::expected<std::string, std::string> app_user_model_id() const override {
    if (!packaged_) return std::unexpected("no package");
    return "VeltoraTasks_8wekyb3d8bbwe!App";
  }

 private:
  bool packaged_;
};

TEST(updater_available, only_the_direct_download_without_package_identity_updates_itself) {
  struct Case {
    bool identity;
    Distribution distribution;
    bool available;
  };
  const Case cases[] = {
      {false, Distribution::kDirectDownload, true},
      {true, Distribution::kDirectDownload, false},
      {false, Distribution::kSystemPackage, false},
      {true, Distribution::kSystemPackage, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "identity " << c.identity << ", system package "
                                    << (c.distribution == Distribution::kSystemPackage));
    EXPECT_EQ(veltora::updater_available(FixedPackage(c.identity), c.distribution), c.available);
  }
}

// The build setting decides the answer of this process.
TEST(updater_available, follows_the_build_setting) {
  const bool packaged = veltora::build::kInstalledByPackageManager;
  EXPECT_EQ(veltora::installed_by_package_manager(), packaged);
  EXPECT_EQ(veltora::build_distribution(),
            packaged ? Distribution::kSystemPackage : Distribution::kDirectDownload);
  EXPECT_EQ(veltora::updater_available(), !packaged);
  EXPECT_EQ(veltora::updater_available(veltora::system_package_identity()), !packaged);
}

}  // namespace
