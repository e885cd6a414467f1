// The application's command dispatcher: matches a command name, extracts its arguments, runs its
// body on the UI thread or starts it as a task, and answers the page with JSON, raw bytes or one
// rejection text.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "lib/sign_in.hpp"
#include "stored_token.hpp"

namespace veltora {

template <class T>
using Result = std::expected<T, std::string>;
// Completion of an asynchronous body; may be called from any thread, once.
template <class T>
using Done = std::function<void(Result<T>)>;

// Command bodies by command. Synchronous ones run on the UI thread; the asynchronous ones run on a
// worker and answer through `done`. An unset body makes its command reject with
// "<command> is not available yet".
struct CommandBodies {
  // Secure session store.
  std::function<Result<void>(const auth::StoredToken& token)> save_token;
  std::function<Result<std::optional<auth::StoredToken>>(const std::string& org_id)> load_token;
  std::function<Result<void>(const std::string& org_id)> clear_token;
  std::function<Result<void>(const std::string& org_id)> set_active_org;
  std::function<Result<std::optional<std::string>>()> get_active_org;
  std::function<Result<void>()> clear_active_org;

  // Sign-in listener (asynchronous, run one after another in arrival order).
  std::function<void(fw::App&, Done<ListenerInfo> done)> start_oauth_listener;
  std::function<void(fw::App&, Done<std::string> done)> await_oauth_redirect;
  std::function<void(fw::App&, Done<void> done)> cancel_oauth_listener;

  // Byte download (asynchronous): the response body.
  std::function<void(fw::App&, const std::string& url, const std::string& authorization,
                     Done<std::vector<std::uint8_t>> done)>
      fetch_bytes;

  // `extra_json`: the page's `extra` as JSON text, none when absent or null.
  std::function<Result<void>(fw::App&, const std::string& title, const std::string& body,
                             const std::optional<std::string>& extra_json)>
      desktop_toast;
  std::function<void(fw::App&, const std::string& tooltip, const std::string& title)> update_tray;
  std::function<void(fw::App&)> show_main_window;
  std::function<void(fw::App&)> hide_quick_add;

  // Start at login: the StartupState as JSON text.
  std::function<Result<std::string>(fw::App&)> get_startup_state;
  std::function<Result<std::string>(fw::App&, bool enabled)> set_startup_enabled;
  std::function<bool(fw::App&)> updater_available;
};

// The 19 command names, as the page spells them.
std::span<const std::string_view> command_names();

// Handles one invocation from a page (UI thread). Every invocation is answered: an unknown name
// with "Command <name> not found". Answers whether the name was recognised.
bool dispatch(fw::App& app, fw::Invocation& inv, const CommandBodies& bodies);

// The bodies this library provides: the secure session store and the sign-in listener (over the
// application's managed SignInState). The others stay unset until the shell wires them.
CommandBodies default_command_bodies();

// Argument rejection: "invalid args `<key>` for command `<command>`: <cause>".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause);

}  // namespace veltora
