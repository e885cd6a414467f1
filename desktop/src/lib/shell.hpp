// The shell's hooks handed to the framework, and the run routine.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace veltora {

// Application commands from local pages.
void dispatch_command(fw::App& app, fw::Invocation& inv);

// Runs once on the event loop's first turn, after the windows exist.
std::expected<void, std::string> setup(fw::App& app);

// The process's run routine; never returns.
[[noreturn]] void run();

}  // namespace veltora
