#include "lib/sign_in.hpp"

#include <deque>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "framework/runtime.hpp"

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

class SerialQueue {
 public:
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (running_) return;
    try {
      fw::runtime::spawn([this] { drain(); });
    } catch (...) {
      tasks_.pop_back();  // the queue was empty: hand the failure to this caller alone
      throw;
    }
    running_ = true;
  }

 private:
  void drain() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) {
          running_ = false;
          return;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      try {
        task();
      } catch (...) {
        // Each task answers its own failures; one that throws must not stop the others.
      }
    }
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool running_ = false;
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

void run_sign_in_task(std::function<void()> task) {
  static auto* queue = new SerialQueue;  // leaked: tasks may still run while the process exits
  queue->post(std::move(task));
}

}  // namespace veltora
