/*
 * Reads and changes start at login through one of two mechanisms and reports both in the same
 * StartupState. Each call asks the platform for package identity: with it the work goes to the
 * package's startup task, without it to the login item. A change answers with the state the system
 * reports afterwards, not with the requested value. Each failure gets a prefix naming the step
 * that failed, followed by the underlying error text.
 */
#include "lib/startup.hpp"

#include <nlohmann/json.hpp>

#include "veltora/build_config.hpp"

namespace veltora {
namespace {

// Only a packaged process has startup tasks; this system never asks for one.
class NoStartupTasks final : public StartupTasks {
 public:
  // The system platform pairs this with an identity query that fails, so its calls take the login
  // item branch and never get here.
  std::expected<std::unique_ptr<StartupTask>, std::string> open(std::string_view) override {
    return std::unexpected("startup tasks need package identity");
  }
};

std::expected<std::unique_ptr<StartupTask>, std::string> open_startup_task(
    const StartupPlatform& platform) {
  auto task = platform.tasks.open(kStartupTaskId);
  if (!task) return std::unexpected("Could not read the startup task: " + task.error());
  // A look-up can succeed and still hand out a null pointer. It becomes an error here, so callers
  // may dereference the returned task without a test of their own.
  if (!*task) return std::unexpected("Could not read the startup task: the task was not found");
  return std::move(*task);
}

std::expected<StartupState, std::string> startup_state_from_task(const StartupPlatform& platform) {
  auto task = open_startup_task(platform);
  if (!task) return std::unexpected(task.error());
  auto value = (*task)->state();
  if (!value) return std::unexpected("Could not read the startup task state: " + value.error());
  return startup_state_from_value(*value);
}

std::expected<StartupState, std::string> login_item_state(const StartupPlatform& platform) {
  auto on = fw::autostart::is_enabled(platform.login_item);
  if (!on) return std::unexpected("Could not read the login item: " + on.error());
  // The login item is only on or off, so this mechanism never reports a locked state.
  return StartupState{*on, false, std::string(kMechanismLoginItem)};
}

std::expected<void, std::string> set_login_item(const StartupPlatform& platform, bool enabled) {
  auto done = enabled ? fw::autostart::enable(platform.login_item)
                      : fw::autostart::disable(platform.login_item);
  if (!done) return std::unexpected("Could not change the login item: " + done.error());
  return {};
}

}  // namespace

StartupPlatform system_startup_platform() {
  // Static because StartupPlatform holds only a reference to it: an automatic object would be gone
  // once this function returns. The login item is held by value and moved in.
  static NoStartupTasks tasks;
  fw::autostart::Entry login_item;
  login_item.app_id = std::string(build::kIdentifier);
  login_item.name = std::string(build::kProductName);
  return StartupPlatform{system_package_identity(), tasks, std::move(login_item)};
}

// Takes the plain integer rather than the enum, so a number outside the table is expected input.
// For example, 3 gives off and locked, 4 gives on and locked, and 7 reaches the default and gives
// off and unlocked.
StartupState startup_state_from_value(std::int32_t value) {
  StartupState state{false, false, std::string(kMechanismStartupTask)};
  switch (value) {
    case kTaskDisabled:
      break;
    case kTaskDisabledByUser:
    case kTaskDisabledByPolicy:
      state.locked = true;
      break;
    case kTaskEnabled:
      state.enabled = true;
      break;
    case kTaskEnabledByPolicy:
      state.enabled = true;
      state.locked = true;
      break;
    default:  // a state this program does not know: off and changeable
      break;
  }
  return state;
}

std::string startup_state_json(const StartupState& state) {
  // The ordered type writes keys in the order of these assignments, so moving a line changes the
  // text.
  nlohmann::ordered_json out;
  out["enabled"] = state.enabled;
  out["locked"] = state.locked;
  out["mechanism"] = state.mechanism;
  return out.dump();
}

std::expected<StartupState, std::string> get_startup_state(const StartupPlatform& platform) {
  if (has_package_identity(platform.package)) return startup_state_from_task(platform);
  return login_item_state(platform);
}

std::expected<StartupState, std::string> set_startup_enabled(const StartupPlatform& platform,
                                                             bool enabled) {
  if (!has_package_identity(platform.package)) {
    if (auto done = set_login_item(platform, enabled); !done) return std::unexpected(done.error());
    // Read back what the system now holds rather than echo the request.
    return get_startup_state(platform);
  }
  auto task = open_startup_task(platform);
  if (!task) return std::unexpected(task.error());
  if (enabled) {
    auto value = (*task)->request_enable();
    if (!value) return std::unexpected("Could not turn on launch at startup: " + value.error());
    // A request that was answered counts as success even if the task stayed off. If the system
    // answers 1, the caller gets enabled false and locked true, not an error.
    return startup_state_from_value(*value);
  }
  if (auto done = (*task)->disable(); !done)
    return std::unexpected("Could not turn off launch at startup: " + done.error());
  // Disabling returns no state, so the task is opened again and read. A task that then reports 4
  // is still shown as enabled and locked.
  return startup_state_from_task(platform);
}

fw::Reply respond_startup_state(const std::expected<StartupState, std::string>& state) {
  if (!state) return std::unexpected(state.error());
  return fw::Answer::from_json(startup_state_json(*state));
}

void add_startup_and_update_commands(CommandRegistry& registry) {
  // Both startup handlers build the platform anew for each call, so no state passes from one
  // command to the next.
  registry.add(kGetStartupState,
               [](fw::App&) { return get_startup_state(system_startup_platform()); });
  registry.add(kSetStartupEnabled, [](fw::App&, const bool& enabled) {
    return set_startup_enabled(system_startup_platform(), enabled);
  });
  registry.add(kUpdaterAvailable, [](fw::App&) -> Result<bool> { return updater_available(); });
}

}  // namespace veltora
