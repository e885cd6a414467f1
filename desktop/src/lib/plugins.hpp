// The ten framework plugins the shell registers, in their registration order.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/plugins/deep_link_plugin.hpp"
#include "framework/transfers.hpp"

namespace veltora {

// `transfers`: the per-window registry of transfers, shared with the shell's own downloads.
std::vector<fw::Plugin> shell_plugins(std::shared_ptr<fw::deep_link::DeepLinks> links,
                                      std::shared_ptr<fw::Transfers> transfers);

// Checks the updater's settings from the plugin configuration: an HTTPS endpoint URL and a
// minisign public key (base64 of the 114-byte key file).
std::expected<void, std::string> verify_updater_settings(std::string_view plugin_settings_json);

}  // namespace veltora
