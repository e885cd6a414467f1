/*
 * Keeps each application's shortcuts in a process-wide registry and connects X11 key grabs to
 * their handlers. The plugin's init creates the application's entry, so registering before it
 * fails. The first registration opens the grabs, whose callback passes key events to deliver,
 * which finds the handler by grab id. Lookups by text go through parse_accelerator first, so two
 * spellings that parse to equal accelerators are the same shortcut.
 */
#include "framework/plugins/global_shortcut_plugin.hpp"

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "framework/linux/x11_hotkey.hpp"

namespace fw {
namespace {

constexpr const char* kIsRegistered = "global_shortcut.is_registered";

// The grab id ties an incoming key event to its handler; the accelerator serves the lookups by
// name.
struct Registration {
  Accelerator accelerator;
  int grab_id;
  ShortcutHandler handler;
};

// Held by pointer in the registry so that its address stays fixed: the callback given to the grabs
// keeps a raw pointer to it.
struct Shortcuts {
  App* app = nullptr;
  std::unique_ptr<x11::HotkeyGrabs> grabs;  // opened by the first registration
  std::vector<Registration> registrations;

  void deliver(int grab_id, x11::KeyState key) {
    for (const auto& r : registrations) {
      // An id that matches no registration runs through the loop and is ignored.
      if (r.grab_id != grab_id) continue;
      // Copies: the handler may unregister shortcuts.
      ShortcutHandler handler = r.handler;
      Accelerator accelerator = r.accelerator;
      if (handler)
        handler(*app, accelerator,
                key == x11::KeyState::Pressed ? ShortcutState::Pressed : ShortcutState::Released);
      // Must leave the loop here: the handler may have changed the vector, and stepping on would
      // use an invalid iterator.
      return;
    }
  }
};

// One entry per application that installed the plugin; UI thread only.
std::map<const App*, std::unique_ptr<Shortcuts>>& registry() {
  static std::map<const App*, std::unique_ptr<Shortcuts>> apps;
  return apps;
}

// The pointer stays owned by the registry and is valid until the application's entry is replaced
// or erased.
std::expected<Shortcuts*, std::string> shortcuts_of(App& app) {
  auto it = registry().find(&app);
  if (it == registry().end())
    return std::unexpected("the global-shortcut plugin is not installed in this application");
  return it->second.get();
}

void is_registered_command(App& app, Invocation& inv) {
  nlohmann::json args = nlohmann::json::parse(inv.args_json, nullptr, false);
  auto it = args.is_object() ? args.find("shortcut") : args.end();
  if (!args.is_object() || it == args.end() || !it->is_string()) {
    inv.respond(
        std::unexpected(std::string(kIsRegistered) + ": the argument `shortcut` must be a string"));
    return;
  }
  auto r = is_global_shortcut_registered(app, it->get<std::string>());
  if (!r) {
    inv.respond(std::unexpected(r.error()));
    return;
  }
  inv.respond(Answer::from_json(*r ? "true" : "false"));
}

}  // namespace

Plugin global_shortcut_plugin() {
  Plugin p;
  p.name = "global-shortcut";
  p.init = [](App& app) -> std::expected<void, std::string> {
    auto s = std::make_unique<Shortcuts>();
    s->app = &app;
    // A second init for the same application would replace its entry, and the old grabs would be
    // released with it.
    registry()[&app] = std::move(s);
    return {};
  };
  p.commands[kIsRegistered] = is_registered_command;
  return p;
}

std::expected<void, std::string> register_global_shortcut(App& app, std::string_view accelerator,
                                                          ShortcutHandler handler) {
  auto parsed = parse_accelerator(accelerator);
  if (!parsed) return std::unexpected(parsed.error());
  auto s = shortcuts_of(app);
  if (!s) return std::unexpected(s.error());
  Shortcuts& sc = **s;
  // Our own duplicates are refused before the X server is asked, with a message that names the
  // accelerator.
  for (const auto& r : sc.registrations)
    if (r.accelerator == *parsed)
      return std::unexpected(std::string(accelerator) + " is already registered");
  if (!sc.grabs) {
    auto grabs = x11::HotkeyGrabs::open(
        [shortcuts = &sc](int id, x11::KeyState key) { shortcuts->deliver(id, key); });
    if (!grabs) return std::unexpected(grabs.error());
    // Set only on success: after a failed open it stays null, so the next registration tries
    // again.
    sc.grabs = std::move(*grabs);
  }
  auto id = sc.grabs->grab(*parsed);
  if (!id) return std::unexpected(id.error());
  // Recorded only once the grab holds, so a refused combination leaves no entry behind.
  sc.registrations.push_back({*parsed, *id, std::move(handler)});
  return {};
}

std::expected<void, std::string> unregister_global_shortcut(App& app,
                                                            std::string_view accelerator) {
  auto parsed = parse_accelerator(accelerator);
  if (!parsed) return std::unexpected(parsed.error());
  auto s = shortcuts_of(app);
  if (!s) return std::unexpected(s.error());
  auto& regs = (*s)->registrations;
  for (auto it = regs.begin(); it != regs.end(); ++it) {
    // A match implies that the grabs are open, since a registration is stored only after a
    // successful grab. The ungrab below needs the id, so it comes before the erase that ends the
    // iterator.
    if (it->accelerator != *parsed) continue;
    (*s)->grabs->ungrab(it->grab_id);
    regs.erase(it);
    return {};
  }
  return std::unexpected(std::string(accelerator) + " is not registered");
}

std::expected<bool, std::string> is_global_shortcut_registered(App& app,
                                                               std::string_view accelerator) {
  auto parsed = parse_accelerator(accelerator);
  if (!parsed) return std::unexpected(parsed.error());
  auto s = shortcuts_of(app);
  // Without the plugin nothing can be registered, so the answer is a plain false, where
  // registering and unregistering give an error.
  if (!s) return false;
  for (const auto& r : (*s)->registrations)
    if (r.accelerator == *parsed) return true;
  return false;
}

// Erasing the entry destroys its HotkeyGrabs, which releases the grabs; for an application without
// an entry this does nothing.
void release_global_shortcuts(App& app) { registry().erase(&app); }

}  // namespace fw
