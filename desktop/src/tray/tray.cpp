#include "tray/tray.hpp"

#include "lib/windows.hpp"

namespace veltora {

std::expected<void, std::string> build_tray(fw::App& app) {
  const fw::Context& ctx = app.context();
  const int size = ctx.default_window_icon_size;
  if (size <= 0 || ctx.default_window_icon.size() != static_cast<size_t>(size) * size * 4)
    return std::unexpected("app icon");

  fw::TrayIconOptions options;
  options.id = std::string(kTrayId);
  options.tooltip = std::string(kTrayTooltip);
  options.icon_rgba = ctx.default_window_icon;
  options.icon_size = size;
  options.menu = {
      {std::string(kTrayOpenItem), "Open Veltora Tasks", true},
      {std::string(kTrayQuickAddItem), "Quick add task", true},
      {std::string(kTrayQuitItem), "Quit", true},
  };
  options.menu_on_left_click = false;
  options.on_menu_event = on_tray_menu_event;
  options.on_icon_event = on_tray_icon_click;
  auto icon = fw::add_tray_icon(app, std::move(options));
  if (!icon) return std::unexpected(icon.error());
  return {};
}

void on_tray_menu_event(fw::App& app, const fw::TrayMenuEvent& event) {
  if (event.id == kTrayOpenItem) {
    show_main_window(app);
  } else if (event.id == kTrayQuickAddItem) {
    show_quick_add(app);
  } else if (event.id == kTrayQuitItem) {
    app.exit(0);
  }
}

void on_tray_icon_click(fw::App& app, const fw::TrayIconEvent& event) {
  if (event.kind == fw::TrayIconEvent::Kind::Click && event.button == fw::MouseButton::Left &&
      event.button_state == fw::MouseButtonState::Up)
    toggle_main_window(app);
}

void update_tray(fw::App& app, std::string_view tooltip, std::string_view title) {
  fw::TrayIcon* icon = fw::tray_by_id(app, kTrayId);
  if (!icon) return;
  (void)icon->set_tooltip(tooltip);
  (void)icon->set_title(title.empty() ? std::nullopt : std::optional<std::string_view>(title));
}

void add_tray_command(CommandRegistry& registry) {
  registry.add(
      kUpdateTray,
      [](fw::App& app, const std::string& tooltip, const std::string& title) -> Result<void> {
        update_tray(app, tooltip, title);
        return {};
      });
}

}  // namespace veltora
