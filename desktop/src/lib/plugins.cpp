/*
 * Builds the plugin list for the application builder and checks updater settings by parsing them.
 * The deep links and transfers come from the caller, which also puts the same objects into the
 * application's managed state, so the plugins and the shell work on shared instances.
 */
#include "lib/plugins.hpp"

#include "framework/plugins/desktop_plugins.hpp"
#include "framework/plugins/global_shortcut_plugin.hpp"
#include "framework/plugins/http_plugin.hpp"
#include "framework/plugins/process_plugin.hpp"
#include "framework/plugins/single_instance_plugin.hpp"
#include "framework/plugins/updater_plugin.hpp"
#include "framework/updater.hpp"
#include "lib/deep_link.hpp"
#include "veltora/build_config.hpp"

namespace veltora {
namespace {

fw::Plugin named(std::string name) { return fw::Plugin{std::move(name), nullptr, {}}; }

}  // namespace

std::expected<void, std::string> verify_updater_settings(std::string_view plugin_settings_json) {
  // Only the verdict of the parse is kept: the parsed settings are dropped and an error text is
  // passed on unchanged.
  auto settings = fw::updater::parse_settings(plugin_settings_json);
  if (!settings) return std::unexpected(settings.error());
  return {};
}

std::vector<fw::Plugin> shell_plugins(std::shared_ptr<fw::deep_link::DeepLinks> links,
                                      std::shared_ptr<fw::Transfers> transfers) {
  std::vector<fw::Plugin> plugins;
  plugins.push_back(fw::make_single_instance_plugin(on_second_instance));
  fw::UpdaterPluginOptions updater;
  // Without test hooks the option keeps its default, so such a build passes on no variable name.
  if constexpr (build::kTestHooks) updater.test_settings_variable = "VELTORA_TEST_UPDATER";
  plugins.push_back(fw::make_updater_plugin(std::move(updater)));
  plugins.push_back(fw::make_process_plugin());
  plugins.push_back(fw::deep_link::make_deep_link_plugin(std::move(links)));
  plugins.push_back(fw::make_opener_plugin());
  plugins.push_back(fw::make_clipboard_plugin());
  plugins.push_back(fw::make_notification_plugin());
  plugins.push_back(fw::make_http_plugin(std::move(transfers)));
  plugins.push_back(fw::global_shortcut_plugin());
  // Registered by name alone; the startup commands call the fw::autostart functions directly.
  plugins.push_back(named("autostart"));
  return plugins;
}

}  // namespace veltora
