// Start at login for the current user: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<app id>.desktop (~/.config when XDG_CONFIG_HOME is unset).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fw::autostart {

struct Entry {
  std::string app_id;  // names the file: <app id>.desktop
  std::string name;    // the entry's Name, shown in the desktop's list of start-up programs
  // The program to start; unset means the running executable.
  std::optional<std::filesystem::path> executable;
  std::vector<std::string> args;
};

// Where the entry of `app_id` lives, from the environment of this moment.
std::filesystem::path entry_path(const std::string& app_id);

// Writes the entry (replacing any earlier one, also one the user switched off).
std::expected<void, std::string> enable(const Entry& entry);

// Removes the entry; an entry that does not exist is already off.
std::expected<void, std::string> disable(const Entry& entry);

// Whether the entry exists and is on. An entry the user switched off (Hidden=true or
// X-GNOME-Autostart-enabled=false) or one the session could not parse counts as off.
std::expected<bool, std::string> is_enabled(const Entry& entry);

// The Exec value for `program` and `args`, quoted and escaped as the Desktop Entry format asks.
std::string exec_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace fw::autostart
