// The application's command dispatcher: finds a declared command by name and runs it on the
// thread its declaration names, answering the page exactly once with JSON, raw bytes or one
// rejection text.
#pragma once

#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "lib/command.hpp"

namespace veltora {

// Handles one invocation from a page (UI thread). Every invocation is answered: an unknown name
// with "Command <name> not found". A `ui` command is answered before this returns; a task's
// arguments are read and its body run inside the task. Answers whether the name was recognised.
bool dispatch(fw::App& app, fw::Invocation& inv, const CommandRegistry& registry);

// Argument rejection: "invalid args `<key>` for command `<command>`: <cause>".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause);

}  // namespace veltora
