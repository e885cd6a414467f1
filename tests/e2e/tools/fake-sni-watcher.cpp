// A stand-in tray host for the desktop end-to-end tests: owns org.kde.StatusNotifierWatcher on
// the session bus and lets the test drive the registered item through stdin and stdout, one line
// each.
//
// Written:  "ready" once the watcher name is owned (or "error <text>" and exit 1),
//           "registered <service>" and "unregistered <service>" as items come and go.
// Read, acting on the most recent item; each answers "ok", a value line or "error <text>":
//   activate [x y]    left click (Activate)
//   secondary [x y]   middle click (SecondaryActivate)
//   context [x y]     ask the item to open its own menu (ContextMenu)
//   tooltip           -> "tooltip <text>"
//   title             -> "title <text>"
//   id                -> "id <text>"
//   menu              -> "menu <id>\t<label>\t<enabled 0|1>" per entry, then "menu-end"
//   click <label>     click the menu entry with that label
//   quit              end (also at the end of stdin)
#include <sstream>
#include <string>

#include "command_loop.hpp"
#include "support/fake_sni_watcher.hpp"

namespace {

using veltora::e2e::CommandLoop;
using veltora::e2e::say;
using veltora::testing::FakeSniWatcher;

// An entry that ends the program (Quit) may take the answer to its click with it: the program
// can leave the bus before its answer is sent. A click counts as delivered then; the test sees
// the program's exit itself.
bool left_the_bus(FakeSniWatcher& watcher, const FakeSniWatcher::Item& item) {
  return veltora::testing::spin_until(
      [&] {
        auto r =
            watcher.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", g_variant_new("(s)", item.bus_name.c_str()));
        gboolean owned = TRUE;
        if (r) g_variant_get(r.value, "(b)", &owned);
        return r && !owned;
      },
      std::chrono::seconds(2));
}

void handle(FakeSniWatcher& watcher, const std::string& cmd, std::istringstream& in) {
  if (watcher.items().empty()) {
    say("error no item is registered");
    return;
  }
  const FakeSniWatcher::Item item = watcher.items().back();
  if (cmd == "activate" || cmd == "secondary" || cmd == "context") {
    int x = 0, y = 0;
    in >> x >> y;
    const char* method = cmd == "activate"    ? "Activate"
                         : cmd == "secondary" ? "SecondaryActivate"
                                              : "ContextMenu";
    say(watcher.activate(item, method, x, y) ? "ok" : "error the item did not answer");
  } else if (cmd == "tooltip") {
    auto text = watcher.tooltip_text(item);
    say(text ? "tooltip " + *text : "error the item did not answer");
  } else if (cmd == "title" || cmd == "id") {
    auto text = watcher.string_property(item, cmd == "title" ? "Title" : "Id");
    say(text ? cmd + " " + *text : "error the item did not answer");
  } else if (cmd == "menu") {
    for (const auto& e : watcher.wait_for_menu(item))
      say("menu " + std::to_string(e.id) + "\t" + e.label + "\t" + (e.enabled ? "1" : "0"));
    say("menu-end");
  } else if (cmd == "click") {
    std::string label;
    std::getline(in >> std::ws, label);
    for (const auto& e : watcher.wait_for_menu(item)) {
      if (e.label != label) continue;
      say(watcher.click_menu_entry(item, e.id) || left_the_bus(watcher, item)
              ? "ok"
              : "error the menu did not answer");
      return;
    }
    say("error no menu entry " + label);
  } else {
    say("error unknown command " + cmd);
  }
}

}  // namespace

int main() {
  FakeSniWatcher watcher;
  if (!watcher.owned()) {
    say("error " + watcher.error());
    return 1;
  }
  watcher.on_registered = [](const std::string& s) { say("registered " + s); };
  watcher.on_unregistered = [](const std::string& s) { say("unregistered " + s); };
  CommandLoop loop;
  loop.handle = [&](const std::string& cmd, std::istringstream& in) { handle(watcher, cmd, in); };
  loop.run();
  return 0;
}
