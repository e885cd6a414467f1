#include "lib/dispatch.hpp"

#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>

#include "framework/runtime.hpp"
#include "json_wording.hpp"
#include "lib/app_state.hpp"
#include "secure_store/secure_store.hpp"
#include "veltora/build_config.hpp"

namespace veltora {
namespace {

using json = nlohmann::json;
namespace wording = json_wording;

constexpr std::string_view kNames[] = {
    "start_oauth_listener", "await_oauth_redirect", "cancel_oauth_listener", "save_token",
    "load_token",           "clear_token",          "set_active_org",        "get_active_org",
    "clear_active_org",     "fetch_bytes",          "desktop_toast",         "update_tray",
    "show_main_window",     "hide_quick_add",       "hotkey_status",         "take_pending_link",
    "get_startup_state",    "set_startup_enabled",  "updater_available",
};

constexpr std::string_view kHotkeyStateUnavailable = "hotkey state unavailable";
constexpr std::string_view kLinkStateUnavailable = "link state unavailable";

// Texts that reach the page are valid UTF-8 whatever a body handed back.
std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}
std::string json_text(const std::string& text) { return dump(json(text)); }

fw::Reply ok_json(std::string text) { return fw::Answer::from_json(std::move(text)); }
fw::Reply ok_null() { return fw::Answer{}; }
fw::Reply fail(std::string text) { return std::unexpected(std::move(text)); }
fw::Reply null_or_failure(const Result<void>& r) { return r ? ok_null() : fail(r.error()); }

std::string not_available(std::string_view command) {
  return std::string(command) + " is not available yet";
}

// The page's argument object, read in the order a command asks for its keys.
class Args {
 public:
  Args(std::string_view command, std::string_view args_json) : command_(command) {
    object_ = json::parse(args_json, nullptr, false);
    // Our transport always sends an object; anything else is a payload without keys.
    bytes_payload_ = object_.is_discarded() || !object_.is_object();
  }

  Result<std::string> string(std::string_view key) const {
    auto v = present(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string())
      return std::unexpected(
          reject(key, wording::type_mismatch(**v, wording::expected_name::kString)));
    return (*v)->get<std::string>();
  }

  Result<bool> boolean(std::string_view key) const {
    auto v = present(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_boolean())
      return std::unexpected(
          reject(key, wording::type_mismatch(**v, wording::expected_name::kBool)));
    return (*v)->get<bool>();
  }

  Result<auth::StoredToken> token(std::string_view key) const {
    auto v = present(key);
    if (!v) return std::unexpected(v.error());
    auto token = auth::read_stored_token_value(**v);
    if (!token) return std::unexpected(reject(key, token.error()));
    return std::move(*token);
  }

  // Any JSON value; absent and null both mean none.
  Result<std::optional<std::string>> optional_value(std::string_view key) const {
    if (bytes_payload_) return std::unexpected(bytes_payload_rejection(key));
    auto it = object_.find(std::string(key));
    if (it == object_.end() || it->is_null()) return std::optional<std::string>{};
    return std::optional<std::string>{dump(*it)};
  }

 private:
  std::string reject(std::string_view key, std::string_view cause) const {
    return invalid_args(key, command_, cause);
  }

  std::string bytes_payload_rejection(std::string_view key) const {
    return reject(key, "command " + command_ + " expected a value for key " + std::string(key) +
                           " but the IPC call used a bytes payload");
  }

  Result<const json*> present(std::string_view key) const {
    if (bytes_payload_) return std::unexpected(bytes_payload_rejection(key));
    auto it = object_.find(std::string(key));
    if (it == object_.end())
      return std::unexpected(
          reject(key, "command " + command_ + " missing required key " + std::string(key)));
    return &*it;
  }

  std::string command_;
  json object_;
  bool bytes_payload_ = false;
};

// The answer of an asynchronous command: posted back to the UI thread exactly once. A task that
// ends without answering still answers, so no page promise is left hanging.
class PendingAnswer {
 public:
  PendingAnswer(fw::App& app, std::string command, std::function<void(fw::Reply)> respond)
      : app_(app), command_(std::move(command)), respond_(std::move(respond)) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer() {
    if (!answered_.exchange(true)) post(fail(command_ + " ended without an answer"));
  }

  void answer(fw::Reply reply) {
    if (answered_.exchange(true)) return;
    post(std::move(reply));
  }

  const std::string& command() const { return command_; }

 private:
  void post(fw::Reply reply) {
    app_.post_to_ui([respond = respond_, reply = std::move(reply)]() mutable {
      if (respond) respond(std::move(reply));
    });
  }

  fw::App& app_;
  std::string command_;
  std::function<void(fw::Reply)> respond_;
  std::atomic<bool> answered_{false};
};

using Pending = std::shared_ptr<PendingAnswer>;
using TaskBody = std::function<void(fw::App&, const Args&, const Pending&)>;
using Executor = void (*)(std::function<void()>);

// Starts the command as a task; its arguments are read inside the task.
void start_task(fw::App& app, fw::Invocation& inv, Executor executor, TaskBody body) {
  auto pending = std::make_shared<PendingAnswer>(app, inv.command, inv.respond);
  auto task = [app = &app, pending, body = std::move(body), args_json = inv.args_json] {
    try {
      Args args(pending->command(), args_json);
      body(*app, args, pending);
    } catch (const std::exception& e) {
      pending->answer(fail(pending->command() + " failed: " + e.what()));
    } catch (...) {
      pending->answer(fail(pending->command() + " failed"));
    }
  };
  try {
    executor(std::move(task));
  } catch (const std::exception& e) {
    // The pools start on first use; a process out of threads must not take the UI thread down.
    pending->answer(fail(pending->command() + " could not start: " + e.what()));
  }
}

template <class T, class ToReply>
Done<T> finish(const Pending& pending, ToReply to_reply) {
  return [pending, to_reply](Result<T> r) {
    if (!r) return pending->answer(fail(std::move(r.error())));
    if constexpr (std::is_void_v<T>) {
      pending->answer(to_reply());
    } else {
      pending->answer(to_reply(std::move(*r)));
    }
  };
}

using Handler = void (*)(fw::App&, fw::Invocation&, const CommandBodies&);

void respond(fw::Invocation& inv, fw::Reply reply) { inv.respond(std::move(reply)); }

const std::map<std::string_view, Handler>& handlers() {
  static const std::map<std::string_view, Handler> table = {
      // ---- sign-in (tasks, in arrival order) ----
      {"start_oauth_listener",
       [](fw::App& app, fw::Invocation& inv, const CommandBodies& b) {
         start_task(app, inv, run_sign_in_task,
                    [fn = b.start_oauth_listener](fw::App& app, const Args&, const Pending& p) {
                      if (!fn) return p->answer(fail(not_available(p->command())));
                      fn(app, finish<ListenerInfo>(p, [](ListenerInfo info) {
                           return ok_json(listener_info_json(info));
                         }));
                    });
       }},
      {"await_oauth_redirect",
       [](fw::App& app, fw::Invocation& inv, const CommandBodies& b) {
         start_task(app, inv, run_sign_in_task,
                    [fn = b.await_oauth_redirect](fw::App& app, const Args&, const Pending& p) {
                      if (!fn) return p->answer(fail(not_available(p->command())));
                      fn(app, finish<std::string>(
                                  p, [](std::string url) { return ok_json(json_text(url)); }));
                    });
       }},
      {"cancel_oauth_listener",
       [](fw::App& app, fw::Invocation& inv, const CommandBodies& b) {
         start_task(app, inv, run_sign_in_task,
                    [fn = b.cancel_oauth_listener](fw::App& app, const Args&, const Pending& p) {
                      if (!fn) return p->answer(fail(not_available(p->command())));
                      fn(app, finish<void>(p, [] { return ok_null(); }));
                    });
       }},

      // ---- secure session store (UI thread) ----
      {"save_token",
       [](fw::App&, fw::Invocation& inv, const CommandBodies& b) {
         Args args(inv.command, inv.args_json);
         auto token = args.token("token");
         if (!token) return respond(inv, fail(token.error()));
         if (!b.save_token) return respond(inv, fail(not_available(inv.command)));
         respond(inv, null_or_failure(b.save_token(*token)));
       }},
      {"load_token",
       [](fw::App&, fw::Invocation& inv, const CommandBodies& b) {
         Args args(inv.command, inv.args_json);
         auto org = args.string("orgId");
         if (!org) return respond(inv, fail(org.error()));
         if (!b.load_token) return respond(inv, fail(not_available(inv.command)));
         auto token = b.load_token(*org);
         if (!token) return respond(inv, fail(token.error()));
         respond(inv, ok_json(*token ? auth::write_stored_token_json(**token) : "null"));
       }},
      {"clear_token",
       [](fw::App&, fw::Invocation& inv, const CommandBodies& b) {
         Args args(inv.command, inv.args_json);
         auto org = args.string("orgId");
         if (!org) return respond(inv, fail(org.error()));
         if (!b.clear_token) return respond(inv, fail(not_available(inv.command)));
         respond(inv, null_or_failure(b.clear_token(*org)));
       }},
      {"set_active_org",
       [](fw::App&, fw::Invocation& inv, const CommandBodies& b) {
         Args args(inv.command, inv.args_json);
         auto org = args.string("orgId");
         if (!org) return respond(inv, fail(org.error()));
         if (!b.set_active_org) return respond(inv, fail(not_available(inv.command)));
         respond(inv, null_or_failure(b.set_active_org(*org)));
       }},
      {"get_active_org",
       [](fw::App&, fw::Invocation& inv, const CommandBodies& b) {
         if (!b.get_active_org) return respond(inv, fail(not_available(inv.command)));
         auto org = b.get_active_org();
         if (!org) return respond(inv, fail(org.error()));
         respond(inv, ok_json(*org ? json_text(**org) : "null"));
       }},
      {"clear_active_org",
       [](fw::App&, fw::Invocation& inv, const CommandBodies& b) {
         if (!b.clear_active_org) return respond(inv, fail(not_available(inv.command)));
         respond(inv, null_or_failure(b.clear_active_org()));
       }},

      // ---- byte download (task; arguments read inside it) ----
      {"fetch_bytes",
       [](fw::App& app, fw::Invocation& inv, const CommandBodies& b) {
         start_task(app, inv, fw::runtime::spawn,
                    [fn = b.fetch_bytes](fw::App& app, const Args& args, const Pending& p) {
                      auto url = args.string("url");
                      if (!url) return p->answer(fail(url.error()));
                      auto authorization = args.string("authorization");
                      if (!authorization) return p->answer(fail(authorization.error()));
                      if (!fn) return p->answer(fail(not_available(p->command())));
                      fn(app, *url, *authorization,
                         finish<std::vector<std::uint8_t>>(p, [](std::vector<std::uint8_t> bytes) {
                           return fw::Reply(fw::Answer::raw(std::move(bytes)));
                         }));
                    });
       }},

      // ---- toasts, tray, windows (UI thread) ----
      {"desktop_toast",
       [](fw::App& app, fw::Invocation& inv, const CommandBodies& b) {
         Args args(inv.command, inv.args_json);
         auto title = args.string("title");
         if (!title) return respond(inv, fail(title.error()));
         auto body = args.string("body");
         if (!body) return respond(inv, fail(body.error()));
         auto extra = args.optional_value("extra");
         if (!extra) return respond(inv, fail(extra.error()));
         if (!b.desktop_toast) return respond(inv, fail(not_available(inv.command)));
         respond(inv, null_or_failure(b.desktop_toast(app, *title, *body, *extra)));
       }},
      {"update_tray",
       [](fw::App& app, fw::Invocation& inv, const CommandBodies& b) {
         Args args(inv.command, inv.args_json);
         auto tooltip = args.string("tooltip");
         if (!tooltip) return respond(inv, fail(tooltip.error()));
         auto title = args.string("title");
         if (!title) return respond(inv, fail(title.error()));
         if (!b.update_tray) return respond(inv, fail(not_available(inv.command)));
         b.update_tray(app, *tooltip, *title);
         respond(inv, ok_null());
       }},
      {"show_main_window",
       [](fw::App& app, fw::Invocation& inv, const CommandBodies& b) {
         if (!b.show_main_window) return respond(inv, fail(not_available(inv.command)));
         b.show_main_window(app);
         respond(inv, ok_null());
       }},
      {"hide_quick_add",
       [](fw::App& app, fw::Invocation& inv, const CommandBodies& b) {
         if (!b.hide_quick_add) return respond(inv, fail(not_available(inv.command)));
         b.hide_quick_add(app);
         respond(inv, ok_null());
       }},

      // ---- shell state (UI thread, inline) ----
      {"hotkey_status",
       [](fw::App& app, fw::Invocation& inv, const CommandBodies&) {
         auto* state = app.try_state<AppState>();
         if (!state) return respond(inv, fail(std::string(kHotkeyStateUnavailable)));
         std::optional<std::string> accelerator;
         {
           std::lock_guard lock(state->hotkey_mutex);
           accelerator = state->hotkey_unavailable;
         }
         respond(inv, ok_json(accelerator ? json_text(*accelerator) : "null"));
       }},
      {"take_pending_link",
       [](fw::App& app, fw::Invocation& inv, const CommandBodies&) {
         auto* state = app.try_state<AppState>();
         if (!state) return respond(inv, fail(std::string(kLinkStateUnavailable)));
         std::optional<std::string> link;
         {
           std::lock_guard lock(state->link_mutex);
           link = std::exchange(state->pending_link, std::nullopt);
         }
         respond(inv, ok_json(link ? json_text(*link) : "null"));
       }},

      // ---- start at login and updates (UI thread) ----
      {"get_startup_state",
       [](fw::App& app, fw::Invocation& inv, const CommandBodies& b) {
         if (!b.get_startup_state) return respond(inv, fail(not_available(inv.command)));
         auto state = b.get_startup_state(app);
         respond(inv, state ? ok_json(std::move(*state)) : fail(state.error()));
       }},
      {"set_startup_enabled",
       [](fw::App& app, fw::Invocation& inv, const CommandBodies& b) {
         Args args(inv.command, inv.args_json);
         auto enabled = args.boolean("enabled");
         if (!enabled) return respond(inv, fail(enabled.error()));
         if (!b.set_startup_enabled) return respond(inv, fail(not_available(inv.command)));
         auto state = b.set_startup_enabled(app, *enabled);
         respond(inv, state ? ok_json(std::move(*state)) : fail(state.error()));
       }},
      {"updater_available",
       [](fw::App& app, fw::Invocation& inv, const CommandBodies& b) {
         if (!b.updater_available) return respond(inv, fail(not_available(inv.command)));
         respond(inv, ok_json(b.updater_available(app) ? "true" : "false"));
       }},
  };
  return table;
}

}  // namespace

std::span<const std::string_view> command_names() { return kNames; }

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ").append(cause);
  return out;
}

bool dispatch(fw::App& app, fw::Invocation& inv, const CommandBodies& bodies) {
  const auto& table = handlers();
  auto it = table.find(inv.command);
  if (it == table.end()) {
    inv.respond(fail("Command " + inv.command + " not found"));
    return false;
  }
  it->second(app, inv, bodies);
  return true;
}

CommandBodies default_command_bodies() {
  CommandBodies b;
  b.save_token = [](const auth::StoredToken& token) { return auth::write_token(token); };
  b.load_token = [](const std::string& org_id) { return auth::read_token(org_id); };
  b.clear_token = [](const std::string& org_id) { return auth::delete_token(org_id); };
  b.set_active_org = [](const std::string& org_id) { return auth::write_active_org(org_id); };
  b.get_active_org = [] { return auth::read_active_org(); };
  b.clear_active_org = [] { return auth::delete_active_org(); };

  b.start_oauth_listener = [](fw::App& app, Done<ListenerInfo> done) {
    auto* state = app.try_state<SignInState>();
    if (!state)
      return done(std::unexpected(std::string(kStartListenerFailed) + "sign-in is not set up"));
    done(start_oauth_listener(*state, build::kProductName));
  };
  b.await_oauth_redirect = [](fw::App& app, Done<std::string> done) {
    auto* state = app.try_state<SignInState>();
    if (!state) return done(std::unexpected(std::string(kNoSignInInProgress)));
    await_oauth_redirect(*state, std::move(done));
  };
  b.cancel_oauth_listener = [](fw::App& app, Done<void> done) {
    if (auto* state = app.try_state<SignInState>()) cancel_oauth_listener(*state);
    done({});
  };
  return b;
}

}  // namespace veltora
