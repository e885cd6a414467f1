// The quick-add hotkey: registered once at start-up, it brings the quick-add window up from
// anywhere in the system.
#pragma once

#include <string_view>

#include "framework/accelerator.hpp"
#include "framework/app.hpp"
#include "framework/plugins/global_shortcut_plugin.hpp"
#include "lib/command.hpp"

namespace veltora {

inline constexpr std::string_view kQuickAddAccelerator = "CmdOrCtrl+Shift+Space";
inline constexpr std::string_view kHotkeyUnavailableEvent = "hotkey-unavailable";

// Registers the hotkey. When that is refused, writes one line to standard error, remembers the
// accelerator in AppState::hotkey_unavailable and emits "hotkey-unavailable"; start-up goes on
// either way and nothing retries.
void register_quick_add_hotkey(fw::App& app);

// Pressed: show the quick-add window. Released: nothing.
void on_quick_add_shortcut(fw::App& app, const fw::Accelerator& shortcut, fw::ShortcutState state);

// The accelerator that could not be registered, or null; the value stays for every later call.
inline constexpr CommandDecl<Runs::ui, std::optional<std::string>> kHotkeyStatus{"hotkey_status"};
inline constexpr std::string_view kHotkeyStateUnavailable = "hotkey state unavailable";
void add_hotkey_command(CommandRegistry& registry);

}  // namespace veltora
