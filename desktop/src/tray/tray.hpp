// The program's tray icon and its menu: a left click shows or hides `main`, the right-click menu
// opens `main`, opens quick add or quits. The page keeps the tooltip current.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/linux/sni_tray.hpp"
#include "lib/command.hpp"

namespace veltora {

inline constexpr std::string_view kTrayId = "veltora-tray";
inline constexpr std::string_view kTrayTooltip = "Veltora Tasks";
inline constexpr std::string_view kTrayOpenItem = "tray-open";
inline constexpr std::string_view kTrayQuickAddItem = "tray-quick-add";
inline constexpr std::string_view kTrayQuitItem = "tray-quit";

// Puts the icon up. Fails when the program has no icon image ("app icon") or when no tray can
// exist on this desktop; the failure ends start-up.
std::expected<void, std::string> build_tray(fw::App& app);

void on_tray_menu_event(fw::App& app, const fw::TrayMenuEvent& event);
void on_tray_icon_click(fw::App& app, const fw::TrayIconEvent& event);

// Sets the tooltip (an empty text clears it) and the title (none for an empty text). Never fails:
// without the icon, or when a text cannot be set, nothing happens.
void update_tray(fw::App& app, std::string_view tooltip, std::string_view title);

inline constexpr CommandDecl<Runs::ui, void, std::string, std::string> kUpdateTray{
    "update_tray", {"tooltip", "title"}};
void add_tray_command(CommandRegistry& registry);

}  // namespace veltora
