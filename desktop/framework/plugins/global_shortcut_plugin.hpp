// The global-shortcut plugin: system-wide hotkeys registered from native code. The plugin starts
// with no shortcut; the application registers its own later. Pages may only ask whether a
// shortcut is registered ("global_shortcut.is_registered" with {shortcut}, answering a boolean).
// Everything here runs on the UI thread.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "framework/accelerator.hpp"
#include "framework/app.hpp"

namespace fw {

enum class ShortcutState { Pressed, Released };

// Called on the UI thread with the registered accelerator: once when the combination goes down,
// once when its key comes up.
using ShortcutHandler = std::function<void(App&, const Accelerator&, ShortcutState)>;

Plugin global_shortcut_plugin();

// Registers `accelerator` system-wide. Refuses an accelerator that does not parse, one that is
// already registered here, a combination another application holds, and every registration
// when the desktop offers no global shortcuts (no X11 display). The refusal says why.
std::expected<void, std::string> register_global_shortcut(App& app, std::string_view accelerator,
                                                          ShortcutHandler handler);
std::expected<void, std::string> unregister_global_shortcut(App& app, std::string_view accelerator);
std::expected<bool, std::string> is_global_shortcut_registered(App& app,
                                                               std::string_view accelerator);

// Releases every shortcut of `app` and forgets it. The program never needs this (its grabs end
// with the process); tests do, between applications.
void release_global_shortcuts(App& app);

}  // namespace fw
