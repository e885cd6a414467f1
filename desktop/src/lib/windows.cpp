#include "lib/windows.hpp"

namespace veltora {

void show_main_window(fw::App& app) {
  fw::Window* w = app.window(kMainWindow);
  if (!w) return;
  w->show();
  w->unminimize();
  w->set_focus();
}

void toggle_main_window(fw::App& app) {
  fw::Window* w = app.window(kMainWindow);
  if (!w) return;
  if (w->is_visible()) {
    w->hide();
    return;
  }
  w->show();
  w->unminimize();
  w->set_focus();
}

void show_quick_add(fw::App& app) {
  fw::Window* w = app.window(kQuickAddWindow);
  if (!w) return;
  w->center();
  w->show();
  w->set_focus();
}

void hide_quick_add(fw::App& app) {
  if (fw::Window* w = app.window(kQuickAddWindow)) w->hide();
}

void on_close_requested(fw::Window& window, fw::WindowEvent& event) {
  if (event.kind != fw::WindowEventKind::CloseRequested || window.label() != kMainWindow) return;
  window.hide();
  event.prevent_default = true;
}

void add_window_commands(CommandRegistry& registry) {
  registry.add(kShowMainWindow, [](fw::App& app) -> Result<void> {
    show_main_window(app);
    return {};
  });
  registry.add(kHideQuickAdd, [](fw::App& app) -> Result<void> {
    hide_quick_add(app);
    return {};
  });
}

}  // namespace veltora
