// The quick-add hotkey: registered once at start-up, it brings the quick-add window up from
// anywhere in the system.
#pragma once

#include <string_view>

#include "framework/accelerator.hpp"
#include "framework/app.hpp"
#include "framework/plugins/global_shortcut_plugin.hpp"

namespace veltora {

inline constexpr std::string_view kQuickAddAccelerator = "CmdOrCtrl+Shift+Space";
inline constexpr std::string_view kHotkeyUnavailableEvent = "hotkey-unavailable";

// Registers the hotkey. When that is refused, writes one line to standard error, remembers the
// accelerator in AppState::hotkey_unavailable and emits "hotkey-unavailable"; start-up goes on
// either way and nothing retries.
void register_quick_add_hotkey(fw::App& app);

// Pressed: show the quick-add window. Released: nothing.
void on_quick_add_shortcut(fw::App& app, const fw::Accelerator& shortcut, fw::ShortcutState state);

}  // namespace veltora
