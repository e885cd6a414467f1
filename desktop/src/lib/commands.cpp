#include "lib/commands.hpp"

#include <array>

#include "fetchbytes/fetch_bytes.hpp"
#include "lib/deep_link.hpp"
#include "lib/hotkey.hpp"
#include "lib/offline_queue_store.hpp"
#include "lib/session.hpp"
#include "lib/sign_in.hpp"
#include "lib/startup.hpp"
#include "lib/toast.hpp"
#include "lib/windows.hpp"
#include "tray/tray.hpp"

namespace veltora {

CommandRegistry shell_commands() {
  CommandRegistry registry;
  add_session_commands(registry);
  add_sign_in_commands(registry);
  add_fetch_bytes_command(registry);
  add_toast_command(registry);
  add_tray_command(registry);
  add_window_commands(registry);
  add_hotkey_command(registry);
  add_deep_link_command(registry);
  add_startup_and_update_commands(registry);
  add_offline_queue_commands(registry);
  return registry;
}

std::span<const std::string_view> shell_event_names() {
  static constexpr std::array kEvents = {kTasksLinkEvent, kHotkeyUnavailableEvent,
                                         kToastActivatedEvent};
  return kEvents;
}

namespace {

void append_list(std::string& out, std::string_view name, const auto& items) {
  out += "export const ";
  out += name;
  out += " = [\n";
  for (std::string_view item : items) {
    out += "  '";
    out += item;  // names are plain identifiers and URIs: nothing to escape
    out += "',\n";
  }
  out += "] as const;\n";
}

}  // namespace

std::string command_names_module(const CommandRegistry& registry,
                                 std::span<const std::string_view> events) {
  std::string out =
      "// Generated from the shell's command declarations (desktop/src): do not edit.\n"
      "// Regenerate with `cmake --build --preset dev --target ";
  out += kCommandNamesTarget;
  out += "`.\n\n";
  append_list(out, "commandNames", registry.names());
  out += "\n";
  append_list(out, "eventNames", events);
  out +=
      "\n"
      "export type CommandName = (typeof commandNames)[number];\n"
      "export type EventName = (typeof eventNames)[number];\n";
  return out;
}

}  // namespace veltora
