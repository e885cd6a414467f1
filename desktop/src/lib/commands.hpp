// The shell's command table and event names, and the page's generated list of both
// (web/src/bridge/commandNames.ts, rewritten by the build target `command_names`).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "lib/command.hpp"

namespace veltora {

// Every application command with the body the program runs.
CommandRegistry shell_commands();

// The events the shell sends to pages.
std::span<const std::string_view> shell_event_names();

// The TypeScript module of the command and event names, as committed under web/src/bridge.
std::string command_names_module(const CommandRegistry& registry,
                                 std::span<const std::string_view> events);

inline constexpr std::string_view kCommandNamesModulePath = "web/src/bridge/commandNames.ts";
inline constexpr std::string_view kCommandNamesTarget = "command_names";

}  // namespace veltora
