// The generated context: what this build configures, and that a value which does not parse stops
// the program before anything starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/context.hpp"
#include "lib/plugins.hpp"
#include "veltora/build_config.hpp"

namespace {

// Builds the context from the built-in inputs and pins the values it must carry, then spoils one
// input at a time and expects the whole build to fail. Each broken case starts as a copy of the
// inputs that build cleanly, so a failure can be put down to the one changed field. The same
// failure on the context thread must end the process with code 101 instead of returning an error.
// Updater settings are tested apart from the context, as JSON text handed straight to the
// verifier.
TEST(context, BuildsTheConfiguredWindowsAndRules) {
  auto ctx = veltora::generate_context(veltora::built_in_context_inputs(nullptr));
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->product_name, "Veltora Tasks");
  EXPECT_EQ(ctx->version, "0.3.31");
  ASSERT_EQ(ctx->windows.size(), 2u);
  const auto& main = ctx->windows[0];
  const auto& quick = ctx->windows[1];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Veltora Tasks");
  EXPECT_EQ(main.width, 1200);
  EXPECT_EQ(main.height, 820);
  EXPECT_EQ(main.min_width, 360);
  EXPECT_EQ(main.min_height, 480);
  EXPECT_TRUE(main.visible && main.center && main.resizable && !main.decorations);
  EXPECT_EQ(quick.label, "quickadd");
  EXPECT_EQ(quick.title, "Quick add");
  EXPECT_EQ(quick.width, 520);
  EXPECT_EQ(quick.height, 150);
  EXPECT_TRUE(!quick.visible && !quick.resizable && quick.transparent && quick.always_on_top &&
              quick.skip_taskbar && !quick.decorations && quick.center);
  EXPECT_EQ(fw::granted_command_count(ctx->access), 132u);
  // Four values for each pixel of a 16 by 16 icon, so 1024 in total.
  EXPECT_EQ(ctx->default_window_icon.size(), 16u * 16u * 4u);
}

// The permission is pasted into the JSON without escaping, so it must hold no quote or backslash,
// or the list itself would stop parsing and the test would fail for another reason.
std::string with_permission(const std::string& permission) {
  return R"(["default",{"identifier":"updater-windows","description":"x","local":true,)"
         R"("windows":["main"],"platforms":["linux"],"permissions":[")" +
         permission + R"("]}])";
}

TEST(context, ValuesThatDoNotParseFailTheWholeContext) {
  auto base = veltora::built_in_context_inputs(nullptr);
  // Two different refusals: this text does not have the form of a permission, while the next one
  // is well formed but names a permission that does not exist.
  const std::string malformed = with_permission("Updater::Default");
  const std::string unknown = with_permission("updater:allow-everything");
  struct Case {
    const char* what;
    veltora::ContextInputs in;
  };
  std::vector<Case> cases;
  auto bad_version = base;
  bad_version.version = "0.3";
  cases.push_back({"version", bad_version});
  auto bad_dev_url = base;
  bad_dev_url.dev_server_url = "http://[not a host";
  cases.push_back({"dev server", bad_dev_url});
  auto bad_perm = base;
  bad_perm.capability_list = malformed;
  cases.push_back({"malformed permission", bad_perm});
  auto unknown_perm = base;
  unknown_perm.capability_list = unknown;
  cases.push_back({"unknown permission", unknown_perm});
  for (const auto& c : cases) EXPECT_FALSE(veltora::generate_context(c.in)) << c.what;
}

TEST(context_DeathTest, AFailedContextThreadEndsTheProcessWith101) {
  // In this style the child process runs the test binary afresh up to the death test, so it does
  // not inherit threads forked in mid-run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto in = veltora::built_in_context_inputs(nullptr);
  const std::string malformed = with_permission("not an identifier");
  in.capability_list = malformed;
  // Both must match: the exit code, and the message on standard error.
  EXPECT_EXIT(veltora::generate_context_on_thread(in), ::testing::ExitedWithCode(101),
              "building the application context failed");
}

TEST(plugin_settings, UpdaterSettingsMustNameAnHttpsEndpointAndAMinisignKey) {
  const std::string key(veltora::build::kUpdaterPubkey);
  auto settings = [](const std::string& endpoint, const std::string& pubkey) {
    return R"({"updater":{"endpoints":[")" + endpoint + R"("],"pubkey":")" + pubkey + R"("}})";
  };
  EXPECT_TRUE(veltora::verify_updater_settings(veltora::build::kPluginSettings));
  EXPECT_TRUE(veltora::verify_updater_settings(R"({"deep-link":{}})"));  // no updater entry
  EXPECT_TRUE(veltora::verify_updater_settings(
      settings("https://downloads.example/desktop/linux/latest.json", key)));
  // The last two key cases have the same length but fail at different steps: '!' lies outside the
  // base64 alphabet, while 152 times 'A' decodes to 114 zero bytes, which are no key file.
  struct Case {
    const char* what;
    std::string json;
  } bad[] = {
      {"plain http", settings("http://downloads.example/latest.json", key)},
      {"not a URL", settings("downloads example latest", key)},
      {"no endpoints", R"({"updater":{"endpoints":[],"pubkey":")" + key + R"("}})"},
      {"short key", settings("https://d.example/x.json", key.substr(0, 100))},
      {"not base64", settings("https://d.example/x.json", std::string(152, '!'))},
      {"not a key file", settings("https://d.example/x.json", std::string(152, 'A'))},
      {"not JSON", "{"},
  };
  for (const auto& c : bad) EXPECT_FALSE(veltora::verify_updater_settings(c.json)) << c.what;
}

}  // namespace
