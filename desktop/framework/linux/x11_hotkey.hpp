// System-wide hotkeys on X11: passive key grabs on the root window of GDK's display. Each
// accelerator is grabbed four times, with and without CapsLock and NumLock, so that the lock
// keys do not disable it. Key events arrive through GDK's event source, on the UI thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/accelerator.hpp"

namespace fw::x11 {

enum class KeyState { Pressed, Released };

// The X keysym name of a key code of the accelerator syntax ("Space" -> "space"), or empty.
std::string_view keysym_name(std::string_view key_code);

// "Control+Shift+space": how X names the combination.
std::string describe(const Accelerator& accelerator);

class HotkeyGrabs {
 public:
  // `on_key` receives the id that grab() returned. A held key reports Pressed once, however
  // often the keyboard repeats it, then Released once.
  using Callback = std::function<void(int id, KeyState state)>;

  // Fails when the default display is missing or is not an X11 display.
  static std::expected<std::unique_ptr<HotkeyGrabs>, std::string> open(Callback on_key);

  HotkeyGrabs(const HotkeyGrabs&) = delete;
  HotkeyGrabs& operator=(const HotkeyGrabs&) = delete;
  ~HotkeyGrabs();  // releases every grab

  // Grabs the combination; fails when the key is not on the keyboard or another client holds
  // the combination (the X server's BadAccess), leaving nothing grabbed.
  std::expected<int, std::string> grab(const Accelerator& accelerator);
  void ungrab(int id);

  struct Impl;

 private:
  explicit HotkeyGrabs(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace fw::x11
