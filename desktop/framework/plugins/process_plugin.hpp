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

// Runs on the UI thread right before the process is replaced: release what the new process
// must be able to take (the single-instance socket). Replaces an earlier hook.
void set_before_restart(std::function<void()> hook);

Plugin make_process_plugin();

struct RestartTarget {
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // argv, argv[0] first
};

// This process's executable and its command line as it was started.
std::expected<RestartTarget, std::string> current_restart_target();

// Runs the before-restart hook and replaces this process with `target`. Returns only when that
// fails, with the reason.
std::string restart_process(const RestartTarget& target);

}  // namespace fw
