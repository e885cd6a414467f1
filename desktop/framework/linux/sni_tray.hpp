// Tray icons. The icon is a StatusNotifierItem on the session bus ("/StatusNotifierItem", menu
// as a dbusmenu at "/MenuBar"), registered with the StatusNotifierWatcher. While no watcher is
// present, or it refuses the item, an XEmbed icon stands in (on X11); the two switch over as the
// watcher comes and goes. Events reach the handlers on the UI thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"

namespace fw {

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  std::string id;  // the icon's
  MouseButton button = MouseButton::Left;
  MouseButtonState button_state = MouseButtonState::Up;
  int x = 0, y = 0;  // screen position, as far as the host tells it
};

struct TrayMenuEvent {
  std::string id;  // the chosen item's
};

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TrayIconOptions {
  std::string id;
  std::string tooltip;
  std::optional<std::string> title;
  std::vector<std::uint8_t> icon_rgba;  // square, 4 bytes per pixel, rows from the top
  int icon_size = 0;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = true;
  std::function<void(App&, const TrayMenuEvent&)> on_menu_event;
  std::function<void(App&, const TrayIconEvent&)> on_icon_event;
};

// Where the icon shows right now.
enum class TrayHost {
  kNone,            // waiting for a host
  kStatusNotifier,  // registered with the StatusNotifierWatcher
  kXEmbed,          // the XEmbed stand-in is up
};

class TrayIcon {
 public:
  struct Impl;
  explicit TrayIcon(std::unique_ptr<Impl> impl);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  const std::string& id() const;
  // An empty text clears the tooltip.
  std::expected<void, std::string> set_tooltip(std::string_view text);
  // No title: the item reports an empty one.
  std::expected<void, std::string> set_title(std::optional<std::string_view> title);
  const std::string& tooltip() const;
  const std::optional<std::string>& title() const;
  TrayHost host() const;
  // The item's name on the session bus; empty when the bus is out of reach.
  const std::string& bus_name() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Builds the icon and its menu and puts it up. Fails when the image is malformed, the id is
// taken, or no tray can exist at all: the session bus is out of reach and the display is not
// X11. The application's tray manager owns the icon.
std::expected<TrayIcon*, std::string> add_tray_icon(App& app, TrayIconOptions options);
TrayIcon* tray_by_id(App& app, std::string_view id);
// Takes the icon down; false when there was none.
bool remove_tray_by_id(App& app, std::string_view id);

// What the item exports, for hosts and tests.
inline constexpr std::string_view kStatusNotifierItemPath = "/StatusNotifierItem";
inline constexpr std::string_view kStatusNotifierMenuPath = "/MenuBar";

}  // namespace fw
