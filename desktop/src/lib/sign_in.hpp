// The three sign-in commands over the loopback listener: start opens the port and parks the
// listener, await hands it to a blocking wait for the browser's redirect, cancel abandons the
// attempt. They run as tasks on the worker pool, in arrival order; the wait runs on the blocking
// pool.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/command.hpp"
#include "loopback/loopback.hpp"

namespace veltora {

// The listener parked between start and await. The lock is held only to store, take or drop the
// listener: never across binding or waiting, and never together with another lock.
struct SignInState {
  std::mutex mutex;
  std::optional<auth::loopback::LoopbackListener> listener;
};

struct ListenerInfo {
  std::string redirect_uri;
  std::uint16_t port = 0;
};

// {"redirectUri":...,"port":...}, in that order.
std::string listener_info_json(const ListenerInfo& info);
inline std::string answer_json(const ListenerInfo& info) { return listener_info_json(info); }

inline constexpr std::string_view kNoSignInInProgress = "No sign-in is in progress.";
inline constexpr std::string_view kStartListenerFailed = "Could not start the sign-in listener: ";
inline constexpr std::string_view kSignInInterrupted = "Sign-in was interrupted: ";

// Binds a new listener and parks it, closing one that was started but never awaited. A failed
// bind leaves the parked listener as it was.
std::expected<ListenerInfo, std::string> start_oauth_listener(SignInState& state,
                                                              std::string_view product_name);

using RedirectDone = std::function<void(std::expected<std::string, std::string>)>;

// Takes the parked listener and starts its wait on the blocking pool; `done` gets the redirect
// URL or the wait's failure text, from the waiting thread. Without a parked listener `done` gets
// "No sign-in is in progress." at once. `options` tunes the wait (its cancel ticket is replaced).
void await_oauth_redirect(SignInState& state, RedirectDone done,
                          auth::loopback::WaitOptions options = {});

// Ends every wait whose listener was already taken, and drops a parked listener.
void cancel_oauth_listener(SignInState& state);

// The commands, over the application's managed SignInState. Worker commands run in arrival
// order, so a cancel sent after an await always counts for that await.
inline constexpr CommandDecl<Runs::worker, ListenerInfo> kStartOauthListener{
    "start_oauth_listener"};
inline constexpr CommandDecl<Runs::worker, std::string> kAwaitOauthRedirect{"await_oauth_redirect"};
inline constexpr CommandDecl<Runs::worker, void> kCancelOauthListener{"cancel_oauth_listener"};
void add_sign_in_commands(CommandRegistry& registry);

}  // namespace veltora
