/*
 * Registers system-wide hotkeys by grabbing key combinations on the X root window and reports
 * their presses and releases to one callback. Opening reads the keyboard's modifier layout and
 * installs a GDK event filter; after that, grabbing translates a key code to a keysym name, then
 * to a keycode, and asks the server for it. Accepted combinations go into a list that the filter
 * searches on each key event, so a key event counts only while its entry is there. Failures come
 * back as readable text.
 */
#include "framework/linux/x11_hotkey.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <exception>
#include <utility>
#include <vector>

namespace fw::x11 {
namespace {

// Pairs a key code as accelerators spell it with the name XStringToKeysym understands.
struct KeysymOf {
  std::string_view code;
  std::string_view keysym;
};

// Holds only keys that no rule covers; letters, digits and F keys are handled in code. Two codes
// may share a keysym: MediaPlay and MediaPlayPause both give XF86AudioPlay, so with equal
// modifiers the second one is refused as already registered.
constexpr KeysymOf kKeysyms[] = {
    {"Space", "space"},
    {"Enter", "Return"},
    {"Tab", "Tab"},
    {"Escape", "Escape"},
    {"Backspace", "BackSpace"},
    {"Delete", "Delete"},
    {"Insert", "Insert"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "Prior"},
    {"PageDown", "Next"},
    {"ArrowUp", "Up"},
    {"ArrowDown", "Down"},
    {"ArrowLeft", "Left"},
    {"ArrowRight", "Right"},
    {"Comma", "comma"},
    {"Period", "period"},
    {"Slash", "slash"},
    {"Semicolon", "semicolon"},
    {"Quote", "apostrophe"},
    {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"},
    {"Backslash", "backslash"},
    {"Minus", "minus"},
    {"Equal", "equal"},
    {"Backquote", "grave"},
    {"CapsLock", "Caps_Lock"},
    {"NumLock", "Num_Lock"},
    {"ScrollLock", "Scroll_Lock"},
    {"PrintScreen", "Print"},
    {"Pause", "Pause"},
    {"Numpad0", "KP_0"},
    {"Numpad1", "KP_1"},
    {"Numpad2", "KP_2"},
    {"Numpad3", "KP_3"},
    {"Numpad4", "KP_4"},
    {"Numpad5", "KP_5"},
    {"Numpad6", "KP_6"},
    {"Numpad7", "KP_7"},
    {"Numpad8", "KP_8"},
    {"Numpad9", "KP_9"},
    {"NumpadAdd", "KP_Add"},
    {"NumpadSubtract", "KP_Subtract"},
    {"NumpadMultiply", "KP_Multiply"},
    {"NumpadDivide", "KP_Divide"},
    {"NumpadDecimal", "KP_Decimal"},
    {"NumpadEnter", "KP_Enter"},
    {"NumpadEqual", "KP_Equal"},
    {"AudioVolumeUp", "XF86AudioRaiseVolume"},
    {"AudioVolumeDown", "XF86AudioLowerVolume"},
    {"AudioVolumeMute", "XF86AudioMute"},
    {"MediaPlay", "XF86AudioPlay"},
    {"MediaPause", "XF86AudioPause"},
    {"MediaPlayPause", "XF86AudioPlay"},
    {"MediaStop", "XF86AudioStop"},
    {"MediaTrackNext", "XF86AudioNext"},
    {"MediaTrackPrevious", "XF86AudioPrev"},
};

// Lower-case letters: X names "a", not "A" (the latter is the shifted keysym).
const std::string& letter_or_digit_name(std::string_view code) {
  // Built once: indexes 0 to 25 are the letters, 26 to 35 the digits. "KeyC" gives names[2], "c";
  // "Digit3" gives names[29], "3".
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (char c = 'a'; c <= 'z'; ++c) out.emplace_back(1, c);
    for (char c = '0'; c <= '9'; ++c) out.emplace_back(1, c);
    return out;
  }();
  static const std::string none;
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return names[code[3] - 'A'];
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
    return names[26 + (code[5] - '0')];
  return none;
}

// The modifier bit (Mod1..Mod5 etc.) that a key such as Num_Lock is mapped to, or 0.
unsigned modifier_mask_of(Display* dpy, KeySym target) {
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return 0;
  unsigned mask = 0;
  // The map has eight rows of max_keypermod keycodes, in the order of the modifier bits, so the
  // row number is the shift. Num_Lock found in row 4 gives 1 << 4, which is Mod2Mask.
  for (int mod = 0; mod < 8 && !mask; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      KeyCode kc = map->modifiermap[mod * map->max_keypermod + k];
      // Keycode 0 marks an unused slot in a row.
      if (kc != 0 && XkbKeycodeToKeysym(dpy, kc, 0, 0) == target) {
        mask = 1u << mod;
        break;
      }
    }
  }
  XFreeModifiermap(map);
  return mask;
}

}  // namespace

// Returns an empty view for an unknown code. For F keys the result points into the argument, so
// the caller's string must outlive it.
std::string_view keysym_name(std::string_view key_code) {
  if (const auto& n = letter_or_digit_name(key_code); !n.empty()) return n;
  if (key_code.size() >= 2 && key_code[0] == 'F') {
    bool digits = true;
    for (char c : key_code.substr(1)) digits = digits && c >= '0' && c <= '9';
    // No range check here: "F99" passes too and is turned down later, when grabbing finds no
    // keysym for it.
    if (digits) return key_code;  // "F1".."F24" are X's own names
  }
  for (const auto& k : kKeysyms)
    if (k.code == key_code) return k.keysym;
  return {};
}

// Text for error messages: Control and Shift with "KeyA" give "Control+Shift+a". A key without an
// X name appears under its own code.
std::string describe(const Accelerator& a) {
  std::string out;
  if (a.modifiers & kModControl) out += "Control+";
  if (a.modifiers & kModShift) out += "Shift+";
  if (a.modifiers & kModAlt) out += "Alt+";
  if (a.modifiers & kModSuper) out += "Super+";
  std::string_view key = keysym_name(a.key);
  return out + std::string(key.empty() ? std::string_view(a.key) : key);
}

// Its address is the filter's user data, so it has to stay at one place on the heap for as long as
// the filter is installed.
struct HotkeyGrabs::Impl {
  struct Grab {
    int id;
    KeyCode keycode;
    unsigned modifiers;
    // Set from the reported press to its release; it pairs the two and mutes repeated presses.
    bool pressed = false;
  };

  GdkDisplay* display = nullptr;
  Display* xdisplay = nullptr;
  ::Window root = 0;
  // Defaults for Alt and Super, kept when the keyboard's mapping doesn't list those keys. A zero
  // numlock_mask means no modifier bit carries Num Lock.
  unsigned alt_mask = Mod1Mask, super_mask = Mod4Mask, numlock_mask = 0;
  Callback on_key;
  std::vector<Grab> grabs;
  int next_id = 1;

  // Leaves out Caps Lock and Num Lock, so the filter's comparison works whatever their state.
  unsigned relevant_mask() const { return ShiftMask | ControlMask | alt_mask | super_mask; }

  // The server matches a grab's modifiers exactly, so a combination needs one grab per lock state.
  // With Num Lock on Mod2 these are none, Lock, Mod2 and both; without a Num Lock bit, just the
  // first two.
  std::vector<unsigned> lock_variants() const {
    std::vector<unsigned> v{0, LockMask};
    if (numlock_mask) {
      v.push_back(numlock_mask);
      v.push_back(numlock_mask | LockMask);
    }
    return v;
  }

  // Synchronous, so that the combination is free for others once this returns.
  void release(const Grab& g) {
    gdk_x11_display_error_trap_push(display);
    for (unsigned extra : lock_variants())
      XUngrabKey(xdisplay, g.keycode, g.modifiers | extra, root);
    gdk_x11_display_error_trap_pop_ignored(display);
    XSync(xdisplay, False);
  }

  // Sees the native events before GDK handles them. Events that belong to no grab must continue,
  // or the application's own windows would lose their keyboard input.
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto* ev = static_cast<XEvent*>(native);
    if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = ev->xkey;
    for (auto& g : self->grabs) {
      if (g.keycode != key.keycode) continue;
      if (ev->type == KeyPress) {
        if ((key.state & self->relevant_mask()) != g.modifiers) continue;
        if (g.pressed) return GDK_FILTER_REMOVE;  // keyboard auto-repeat
        g.pressed = true;
        // The flag is set before the callback and nothing touches g or the list after it, so a
        // callback may add or drop grabs without upsetting this loop.
        self->report(g.id, KeyState::Pressed);
        return GDK_FILTER_REMOVE;
      }
      // The modifiers may already be up when the key itself is released.
      if (!g.pressed) continue;
      g.pressed = false;
      self->report(g.id, KeyState::Released);
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  void report(int id, KeyState state) {
    try {
      on_key(id, state);
    } catch (...) {
      std::terminate();  // never unwind into GDK's C code
    }
  }
};

HotkeyGrabs::HotkeyGrabs(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HotkeyGrabs::~HotkeyGrabs() {
  // Goes first, with the same function and pointer as when added, so that no event reaches the
  // state while it is torn down.
  gdk_window_remove_filter(nullptr, &Impl::filter, impl_.get());
  for (const auto& g : impl_->grabs) impl_->release(g);
}

std::expected<std::unique_ptr<HotkeyGrabs>, std::string> HotkeyGrabs::open(Callback on_key) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::unexpected("global shortcuts need an X11 display, and none is open");
  if (!GDK_IS_X11_DISPLAY(display))
    return std::unexpected(
        "global shortcuts need an X11 display; this session's display is not X11");
  auto impl = std::make_unique<Impl>();
  impl->display = display;
  impl->xdisplay = GDK_DISPLAY_XDISPLAY(display);
  impl->root = DefaultRootWindow(impl->xdisplay);
  if (unsigned m = modifier_mask_of(impl->xdisplay, XK_Alt_L)) impl->alt_mask = m;
  if (unsigned m = modifier_mask_of(impl->xdisplay, XK_Super_L)) impl->super_mask = m;
  impl->numlock_mask = modifier_mask_of(impl->xdisplay, XK_Num_Lock);
  impl->on_key = std::move(on_key);
  // A null window makes the filter see the events of all windows. Moving the unique_ptr below
  // leaves the object's address unchanged, so the pointer given here stays valid.
  gdk_window_add_filter(nullptr, &Impl::filter, impl.get());
  return std::unique_ptr<HotkeyGrabs>(new HotkeyGrabs(std::move(impl)));
}

std::expected<int, std::string> HotkeyGrabs::grab(const Accelerator& accelerator) {
  Impl& s = *impl_;
  const std::string name = describe(accelerator);
  std::string_view sym_name = keysym_name(accelerator.key);
  // The copy supplies the terminating zero that a string_view doesn't promise.
  KeySym sym = sym_name.empty() ? NoSymbol : XStringToKeysym(std::string(sym_name).c_str());
  if (sym == NoSymbol) return std::unexpected("the key " + accelerator.key + " has no X11 name");
  KeyCode keycode = XKeysymToKeycode(s.xdisplay, sym);
  if (keycode == 0)
    return std::unexpected("the key " + std::string(sym_name) + " is not on this keyboard");
  unsigned mods = 0;
  if (accelerator.modifiers & kModShift) mods |= ShiftMask;
  if (accelerator.modifiers & kModControl) mods |= ControlMask;
  if (accelerator.modifiers & kModAlt) mods |= s.alt_mask;
  if (accelerator.modifiers & kModSuper) mods |= s.super_mask;
  // Compares what the server would see, not the key codes.
  for (const auto& g : s.grabs)
    if (g.keycode == keycode && g.modifiers == mods)
      return std::unexpected(name + " is already registered");

  std::vector<unsigned> done;
  for (unsigned extra : s.lock_variants()) {
    // One trap per variant tells exactly which grab failed; X errors arrive late, and an untrapped
    // one would end the program.
    gdk_x11_display_error_trap_push(s.display);
    XGrabKey(s.xdisplay, keycode, mods | extra, s.root, False, GrabModeAsync, GrabModeAsync);
    int error = gdk_x11_display_error_trap_pop(s.display);  // syncs, so the answer is in
    if (error != 0) {
      // All or nothing: the variants already granted are given back, so a failed call leaves
      // neither a partial grab nor a list entry.
      for (unsigned d : done) XUngrabKey(s.xdisplay, keycode, mods | d, s.root);
      XSync(s.xdisplay, False);
      if (error == BadAccess)
        return std::unexpected(name + " is already taken by another application");
      return std::unexpected("the X server refused to grab " + name + " (X error " +
                             std::to_string(error) + ")");
    }
    done.push_back(extra);
  }
  int id = s.next_id++;
  s.grabs.push_back({id, keycode, mods});
  return id;
}

// An unknown id does nothing. The server's grabs are released before the entry goes, since release
// reads it.
void HotkeyGrabs::ungrab(int id) {
  Impl& s = *impl_;
  for (auto it = s.grabs.begin(); it != s.grabs.end(); ++it) {
    if (it->id != id) continue;
    s.release(*it);
    s.grabs.erase(it);
    return;
  }
}

}  // namespace fw::x11
