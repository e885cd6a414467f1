/*
 * Registers the quick-add shortcut and records a refusal in two ways: in the application state,
 * which the status command reads under the same mutex, and as an event for pages already
 * listening.
 */
#include "lib/hotkey.hpp"

#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/app_state.hpp"
#include "lib/windows.hpp"

namespace veltora {

void register_quick_add_hotkey(fw::App& app) {
  auto registered = fw::register_global_shortcut(app, kQuickAddAccelerator, on_quick_add_shortcut);
  if (registered) return;
  const std::string accelerator(kQuickAddAccelerator);
  std::fprintf(stderr, "[veltora-tasks] quick-add hotkey unavailable (%s): %s\n",
               accelerator.c_str(), registered.error().c_str());
  std::fflush(stderr);
  if (AppState* state = app.try_state<AppState>()) {
    std::lock_guard lock(state->hotkey_mutex);
    // Set before the event below, so a page that asks on hearing it gets the accelerator, and one
    // that loads later can still ask.
    state->hotkey_unavailable = accelerator;
  }
  // Dumped as JSON, so the payload is a quoted string.
  app.emit(kHotkeyUnavailableEvent, nlohmann::json(accelerator).dump());
}

void on_quick_add_shortcut(fw::App& app, const fw::Accelerator&, fw::ShortcutState state) {
  if (state == fw::ShortcutState::Pressed) show_quick_add(app);
}

void add_hotkey_command(CommandRegistry& registry) {
  registry.add(kHotkeyStatus, [](fw::App& app) -> Result<std::optional<std::string>> {
    auto* state = app.try_state<AppState>();
    if (!state) return std::unexpected(std::string(kHotkeyStateUnavailable));
    std::lock_guard lock(state->hotkey_mutex);
    return state->hotkey_unavailable;
  });
}

}  // namespace veltora
