// Start at login: the package's startup task when the process has package identity, else the
// per-user login item (an XDG autostart entry). Chosen afresh on every call; nothing is kept.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/linux/autostart.hpp"
#include "lib/command.hpp"
#include "lib/package.hpp"

namespace veltora {

inline constexpr std::string_view kStartupTaskId = "VeltoraTasksStartup";
inline constexpr std::string_view kMechanismStartupTask = "startup-task";
inline constexpr std::string_view kMechanismLoginItem = "login-item";

struct StartupState {
  bool enabled = false;
  bool locked = false;
  std::string mechanism;

  bool operator==(const StartupState&) const = default;
};

// The system's startup-task states.
enum StartupTaskState : std::int32_t {
  kTaskDisabled = 0,
  kTaskDisabledByUser = 1,
  kTaskEnabled = 2,
  kTaskDisabledByPolicy = 3,
  kTaskEnabledByPolicy = 4,
};

// One startup task of the package, as the system hands it out. Error texts are the system's.
class StartupTask {
 public:
  virtual ~StartupTask() = default;
  virtual std::expected<std::int32_t, std::string> state() = 0;
  // Asks the system to enable the task and waits for the state it then reports.
  virtual std::expected<std::int32_t, std::string> request_enable() = 0;
  virtual std::expected<void, std::string> disable() = 0;
};

// The system's look-up of a package's startup tasks by id (waits for the answer).
class StartupTasks {
 public:
  virtual ~StartupTasks() = default;
  virtual std::expected<std::unique_ptr<StartupTask>, std::string> open(std::string_view id) = 0;
};

// What start at login works with: the package query, the startup tasks and the login item.
struct StartupPlatform {
  const PackageIdentity& package;
  StartupTasks& tasks;
  fw::autostart::Entry login_item;
};

// This system's platform: no package identity, and the login item of this program
// (the application identifier names the entry, the running executable without arguments).
StartupPlatform system_startup_platform();

// A startup-task state by the system's table: enabled for 2 and 4, locked for 1, 3 and 4.
StartupState startup_state_from_value(std::int32_t value);

// {"enabled":…,"locked":…,"mechanism":…} in this key order.
std::string startup_state_json(const StartupState& state);
inline std::string answer_json(const StartupState& state) { return startup_state_json(state); }

std::expected<StartupState, std::string> get_startup_state(const StartupPlatform& platform);
std::expected<StartupState, std::string> set_startup_enabled(const StartupPlatform& platform,
                                                             bool enabled);

// The command's answer: the state as JSON, or the failure text as the rejection.
fw::Reply respond_startup_state(const std::expected<StartupState, std::string>& state);

inline constexpr CommandDecl<Runs::ui, StartupState> kGetStartupState{"get_startup_state"};
inline constexpr CommandDecl<Runs::ui, StartupState, bool> kSetStartupEnabled{"set_startup_enabled",
                                                                              {"enabled"}};
// Whether this install updates itself (a direct download does; a package does not).
inline constexpr CommandDecl<Runs::ui, bool> kUpdaterAvailable{"updater_available"};
void add_startup_and_update_commands(CommandRegistry& registry);

}  // namespace veltora
