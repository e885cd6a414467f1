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
#include <gio/gio.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "support/fake_sni_watcher.hpp"

namespace {

using veltora::testing::FakeSniWatcher;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

struct Driver {
  FakeSniWatcher watcher;
  GMainLoop* loop = nullptr;

  void handle(const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd.empty()) return;
    if (cmd == "quit") {
      g_main_loop_quit(loop);
      return;
    }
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
        say(watcher.click_menu_entry(item, e.id) ? "ok" : "error the menu did not answer");
        return;
      }
      say("error no menu entry " + label);
    } else {
      say("error unknown command " + cmd);
    }
  }

  static gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer data) {
    auto* self = static_cast<Driver*>(data);
    gchar* raw = nullptr;
    gsize len = 0;
    GIOStatus status = g_io_channel_read_line(channel, &raw, &len, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
      g_main_loop_quit(self->loop);
      return G_SOURCE_REMOVE;
    }
    std::string line = raw ? std::string(raw, len) : "";
    g_free(raw);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    self->handle(line);
    return G_SOURCE_CONTINUE;
  }
};

}  // namespace

int main() {
  Driver driver;
  if (!driver.watcher.owned()) {
    say("error " + driver.watcher.error());
    return 1;
  }
  driver.watcher.on_registered = [](const std::string& s) { say("registered " + s); };
  driver.watcher.on_unregistered = [](const std::string& s) { say("unregistered " + s); };
  driver.loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* in = g_io_channel_unix_new(0);
  guint watch =
      g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), &Driver::on_stdin, &driver);
  say("ready");
  g_main_loop_run(driver.loop);
  g_source_remove(watch);
  g_io_channel_unref(in);
  g_main_loop_unref(driver.loop);
  return 0;
}
