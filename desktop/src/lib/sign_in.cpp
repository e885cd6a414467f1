#include "lib/sign_in.hpp"

#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "framework/runtime.hpp"
#include "veltora/build_config.hpp"

namespace veltora {
namespace loopback = auth::loopback;

namespace {

// Owns one taken listener until its wait has answered. If the task is dropped without running,
// the destructor still answers, so the page never waits forever.
class RedirectWait {
 public:
  RedirectWait(loopback::LoopbackListener listener, RedirectDone done,
               loopback::WaitOptions options)
      : listener_(std::move(listener)), done_(std::move(done)), options_(options) {}
  RedirectWait(const RedirectWait&) = delete;
  RedirectWait& operator=(const RedirectWait&) = delete;
  ~RedirectWait() {
    if (!answered_) answer(std::unexpected(std::string(kSignInInterrupted) + "the wait never ran"));
  }

  void run() {
    std::expected<std::string, std::string> result;
    try {
      result = loopback::wait_for_redirect(std::move(listener_), options_);
    } catch (const std::exception& e) {
      result = std::unexpected(std::string(kSignInInterrupted) + e.what());
    } catch (...) {
      result = std::unexpected(std::string(kSignInInterrupted) + "the wait failed");
    }
    answer(std::move(result));
  }

 private:
  void answer(std::expected<std::string, std::string> result) noexcept {
    answered_ = true;
    try {
      if (done_) done_(std::move(result));
    } catch (...) {
    }
  }

  loopback::LoopbackListener listener_;
  RedirectDone done_;
  loopback::WaitOptions options_;
  bool answered_ = false;
};

}  // namespace

std::string listener_info_json(const ListenerInfo& info) {
  return "{\"redirectUri\":" + nlohmann::json(info.redirect_uri).dump() +
         ",\"port\":" + std::to_string(info.port) + "}";
}

std::expected<ListenerInfo, std::string> start_oauth_listener(SignInState& state,
                                                              std::string_view product_name) {
  auto bound = loopback::bind_listener(product_name);
  if (!bound) return std::unexpected(std::string(kStartListenerFailed) + bound.error());
  ListenerInfo info{loopback::format_redirect_uri(*bound), bound->port};
  std::optional<loopback::LoopbackListener> older;
  {
    std::lock_guard lock(state.mutex);
    older = std::exchange(state.listener, std::move(*bound));
  }
  older.reset();  // closes the port of a sign-in that was never awaited
  return info;
}

void await_oauth_redirect(SignInState& state, RedirectDone done, loopback::WaitOptions options) {
  std::optional<loopback::LoopbackListener> taken;
  {
    std::lock_guard lock(state.mutex);
    if (state.listener) {
      // Taken together with the listener: a cancel from now on counts for this wait, also one
      // that arrives before the wait's first pass.
      options.cancel_ticket = loopback::take_cancel_ticket();
      taken = std::exchange(state.listener, std::nullopt);
    }
  }
  if (!taken) {
    if (done) done(std::unexpected(std::string(kNoSignInInProgress)));
    return;
  }
  auto wait = std::make_shared<RedirectWait>(std::move(*taken), std::move(done), options);
  fw::runtime::spawn_blocking([wait] { wait->run(); });
}

void cancel_oauth_listener(SignInState& state) {
  std::optional<loopback::LoopbackListener> parked;
  {
    // The request is made under the lock that await takes its listener under, so a cancel and an
    // await never pass each other: either the wait sees the request or there is no listener left.
    std::lock_guard lock(state.mutex);
    loopback::request_cancel();
    parked = std::exchange(state.listener, std::nullopt);
  }
}

void add_sign_in_commands(CommandRegistry& registry) {
  registry.add(kStartOauthListener, [](fw::App& app, Done<ListenerInfo> done) {
    auto* state = app.try_state<SignInState>();
    if (!state)
      return done(std::unexpected(std::string(kStartListenerFailed) + "sign-in is not set up"));
    done(start_oauth_listener(*state, build::kProductName));
  });
  registry.add(kAwaitOauthRedirect, [](fw::App& app, Done<std::string> done) {
    auto* state = app.try_state<SignInState>();
    if (!state) return done(std::unexpected(std::string(kNoSignInInProgress)));
    await_oauth_redirect(*state, std::move(done));
  });
  registry.add(kCancelOauthListener, [](fw::App& app, Done<void> done) {
    if (auto* state = app.try_state<SignInState>()) cancel_oauth_listener(*state);
    done({});
  });
}

}  // namespace veltora
