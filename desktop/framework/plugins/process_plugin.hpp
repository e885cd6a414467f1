// The process-control plugin: "process.restart" {} replaces this process with a fresh start of
// the program (same executable path, same arguments, same environment). It answers only on
// failure ("restart failed: ..."); on success the page is gone with the old process.
//
// The executable is the path resolved when the application is built, so a restart after an
// update starts the new file that now lives there, not the replaced one.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace fw {

// What the before-restart hook hands to the new image.
struct RestartHandOver {
  // "NAME=value" entries the new image gets on top of this process's environment. They go to the
  // exec alone: this process's own environment, which other threads may be reading, stays as is.
  std::vector<std::string> environment;
  // Runs when the exec fails, to take back what the hook prepared.
  std::function<void()> undo;
};

// Runs on the UI thread right before the process is replaced, after every descriptor has been
// marked close-on-exec: prepare what the new image takes over (the single-instance socket is
// kept open across the exec). Replaces an earlier hook; null removes it.
void set_before_restart(std::function<RestartHandOver()> hook);

Plugin make_process_plugin();

struct RestartTarget {
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // argv, argv[0] first
};

// This process's executable and its command line as it was started.
std::expected<RestartTarget, std::string> current_restart_target();

// Runs the before-restart hook and replaces this process with `target`. Returns only when that
// fails, with the reason, after the hook's undo.
std::string restart_process(const RestartTarget& target);

}  // namespace fw
