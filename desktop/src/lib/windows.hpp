// The routines that bring the two windows up and put them away, and the close hook that keeps
// the program in the tray. Each looks its window up by label every time; a missing window makes
// it do nothing. UI thread only.
#pragma once

#include "framework/app.hpp"
#include "lib/command.hpp"

namespace veltora {

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kQuickAddWindow = "quickadd";

// Show, restore from minimized, focus.
void show_main_window(fw::App& app);
// Hides `main` while it is visible (minimized counts as visible), else shows it like
// show_main_window.
void toggle_main_window(fw::App& app);
// Centre, show, focus.
void show_quick_add(fw::App& app);
void hide_quick_add(fw::App& app);

// Closing `main` hides it and keeps it (with its page) alive; every other event and window is
// left to the framework, so closing `quickadd` destroys it.
void on_close_requested(fw::Window& window, fw::WindowEvent& event);

inline constexpr CommandDecl<Runs::ui, void> kShowMainWindow{"show_main_window"};
inline constexpr CommandDecl<Runs::ui, void> kHideQuickAdd{"hide_quick_add"};
void add_window_commands(CommandRegistry& registry);

}  // namespace veltora
