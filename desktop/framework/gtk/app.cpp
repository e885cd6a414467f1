/*
 * Sets up and runs the GTK side of the application. Builder gathers plugins, hooks and handlers;
 * build turns them into a GtkApp, creates the web context and then initialises the plugins; run
 * enters the main loop, whose first turn opens the windows and calls the setup hook. Afterwards
 * GtkApp routes events to pages, moves work onto the UI loop and retires closed windows. windows_
 * owns the windows, while window_order_ remembers the order they were created in. The process ends
 * in run or fatal_exit, without unwinding.
 */
#include "framework/gtk/app.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "framework/gtk/notification_permission.hpp"
#include "framework/gtk/scheme.hpp"
#include "framework/gtk/window.hpp"
#include "framework/log.hpp"

namespace fw {

namespace gtk {

// Does not return. std::_Exit runs no destructors or exit handlers and need not flush streams,
// hence the explicit flush.
void fatal_exit(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

GtkApp::GtkApp(Context ctx, std::vector<Plugin> plugins, std::map<std::type_index, std::any> states,
               CommandHandler app_handler, SetupHook setup,
               std::vector<WindowEventHook> window_hooks, bool automation)
    : ctx_(std::move(ctx)),
      plugins_(std::move(plugins)),
      ipc_(*this, ctx_.access, std::move(app_handler)),
      setup_(std::move(setup)),
      window_hooks_(std::move(window_hooks)),
      automation_(automation) {
  // The map must be taken over before the entry below is added, or this assignment would wipe it
  // out. That entry's shared_ptr has an empty owner: it never deletes the bodies and is valid only
  // as long as ipc_ lives.
  states_ = std::move(states);
  // Commands leave streamed bodies with the channel's one-time bodies (owned by the channel).
  states_[std::type_index(typeid(BodyOffers))] =
      std::any(std::shared_ptr<BodyOffers>(std::shared_ptr<void>(), &ipc_.bodies()));
  for (const auto& p : plugins_) ipc_.add_plugin(p);
}

// Destroys the windows while all other members still exist, since each window was built with a
// reference to this app.
GtkApp::~GtkApp() { windows_.clear(); }

std::expected<void, std::string> GtkApp::init_core() {
  // Both directories depend on the identifier, so changing it makes the web view start without the
  // data stored before.
  std::string base = std::string(g_get_user_data_dir()) + "/" + ctx_.identifier + "/webview";
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + ctx_.identifier + "/webview";
  glib::Object<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  if (!web_context_) return std::unexpected("could not create the web context");
  scheme_.assets = ctx_.assets;
  scheme_.bodies = &ipc_.bodies();
  scheme_.upload_key = ipc_.key();
  // Searches windows_ at the time of the call, so windows created after registration are found
  // too. A null or unknown view gives an empty label.
  scheme_.label_of = [this](WebKitWebView* view) -> std::string {
    if (!view) return {};
    for (const auto& [label, w] : windows_)
      if (w->view() == view) return label;
    return {};
  };
  register_app_scheme(web_context_.get(), &scheme_);
  install_notification_permission(web_context_.get());
  notification_presence_ = std::make_unique<NotificationPresence>(
      [this](bool present) { guarded([&] { notification_presence_changed(present); }); });
  // Passes on the state at start-up directly instead of waiting for the callback to report it.
  ipc_.set_notifications_present(notification_presence_->present());
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started),
                     this);
  }
  return {};
}

// Runs in registration order and stops at the first failure. No window exists yet, so a plugin
// that calls windows() here gets an empty list.
std::expected<void, std::string> GtkApp::init_plugins() {
  for (auto& p : plugins_) {
    if (!p.init) continue;
    auto r = p.init(*this);
    if (!r) return std::unexpected("plugin " + p.name + ": " + r.error());
  }
  return {};
}

void GtkApp::first_turn() {
  // Windows first, in configuration order, then the setup hook.
  bool developer_tools = false;
#ifndef NDEBUG
  developer_tools = true;
#endif
  const std::string& exit_variable = ctx_.branding.exit_after_load_variable;
  // Only the variable's presence counts: set to "0" or to nothing, it still turns this on.
  bool exit_after_load = !exit_variable.empty() && g_getenv(exit_variable.c_str());
  for (const auto& rec : ctx_.windows) {
    if (!rec.create) continue;
    auto w = std::make_unique<GtkWindowImpl>(*this, rec);
    // The start-up benchmark measures the first window's page.
    bool first = window_order_.empty();
    // Every later view shares the first one's web process.
    WebKitWebView* related = first ? nullptr : windows_.at(window_order_.front())->view();
    auto r = w->create(web_context_.get(), automation_, developer_tools || automation_,
                       exit_after_load && first, related);
    // There is no caller to return an error to inside a main loop callback, so a failed window
    // ends the process.
    if (!r) fatal_exit("Failed to setup app: " + r.error());
    answer_notification_requests(w->view());
    show_notifications_while_present(w->view(), notification_presence_.get());
    // Registered only after create has succeeded; until then window() and label_of do not find it.
    // Both containers need the label, because windows() walks the order and looks each one up in
    // the map.
    window_order_.push_back(rec.label);
    windows_[rec.label] = std::move(w);
  }
  if (setup_) {
    std::expected<void, std::string> r;
    guarded([&] { r = setup_(*this); });
    if (!r) fatal_exit("Failed to setup app: " + r.error());
  }
}

void GtkApp::page_gone(const std::string& label) {
  // The window may already be out of the map. Its bodies and the plugins' state are still released
  // below, by label alone.
  if (auto* w = static_cast<GtkWindowImpl*>(window(label)))
    if (auto* endpoint = w->ipc_endpoint()) endpoint->page_went();
  ipc_.bodies().drop_owner(label);
  for (auto& p : plugins_)
    if (p.page_gone) p.page_gone(*this, label);
}

void GtkApp::load_pages_again() {
  for (auto* w : windows()) static_cast<GtkWindowImpl&>(*w).page().load_again();
}

// The pointer is borrowed: windows_ keeps ownership, and it must not be kept past the window's
// removal.
Window* GtkApp::window(std::string_view label) {
  auto it = windows_.find(std::string(label));
  return it == windows_.end() ? nullptr : it->second.get();
}

// Returns a fresh list in creation order, so a callback may remove a window while a caller
// iterates. forget_window leaves its label in window_order_, and the lookup here skips it.
std::vector<Window*> GtkApp::windows() {
  std::vector<Window*> out;
  for (auto& label : window_order_)
    if (auto* w = window(label)) out.push_back(w);
  return out;
}

void GtkApp::notification_presence_changed(bool present) {
  // The stored state and each endpoint are updated before the event is delivered, so a page that
  // reacts to the event does not meet the old value.
  ipc_.set_notifications_present(present);
  const std::string payload = present ? "true" : "false";
  for (auto* w : windows()) {
    auto& impl = static_cast<GtkWindowImpl&>(*w);
    if (auto* endpoint = impl.ipc_endpoint()) endpoint->refresh_notification_presence();
    impl.deliver(kNotificationPresenceEvent, payload);
  }
}

void GtkApp::emit(std::string_view event, std::string_view payload_json) {
  for (auto* w : windows()) static_cast<GtkWindowImpl&>(*w).deliver(event, payload_json);
}

void GtkApp::emit_to(std::string_view label, std::string_view event,
                     std::string_view payload_json) {
  // An event for an unknown label is dropped without notice.
  if (auto* w = static_cast<GtkWindowImpl*>(window(label))) w->deliver(event, payload_json);
}

void GtkApp::post_to_ui(std::function<void()> fn) {
  // GLib carries only a plain pointer, so the function is boxed on the heap. The destroy notify
  // deletes the box after the single run, and also if the source is removed before it ran.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded([&] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// gtk_main_quit needs a running loop. Before that, for instance in a plugin's init, only the flag
// is set, and run then skips the loop. In both cases the caller carries on after this returns.
void GtkApp::exit(int code) {
  exit_code_ = code;
  if (gtk_main_level() > 0)
    gtk_main_quit();
  else
    quit_requested_ = true;
}

void GtkApp::window_event(GtkWindowImpl& w, WindowEvent& ev) {
  // Hooks run in registration order and share one `ev`, so a later hook sees what an earlier one
  // changed.
  for (auto& hook : window_hooks_) guarded([&] { hook(w, ev); });
}

void GtkApp::forget_window(const std::string& label) {
  // The object is owned by the map; keep it alive until the current callback has returned.
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // release must come before erase, which would otherwise delete the window at once, possibly
  // beneath its own signal handler. From the erase on, window(label) returns nullptr although the
  // object lives until the idle callback.
  auto* raw = it->second.release();
  windows_.erase(it);
  g_idle_add(
      [](gpointer p) -> gboolean {
        delete static_cast<GtkWindowImpl*>(p);
        return G_SOURCE_REMOVE;
      },
      raw);
}

void GtkApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                   gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  using AppInfo = glib::Owned<WebKitApplicationInfo, webkit_application_info_unref>;
  AppInfo info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), app->ctx_.product_name.c_str());
  unsigned major = 0, minor = 0, patch = 0;
  // Parts that cannot be read keep their 0: "1.4" gives 1, 4, 0, and a suffix as in "1.4.2-beta"
  // is ignored.
  std::sscanf(app->ctx_.version.c_str(), "%u.%u.%u", &major, &minor, &patch);
  webkit_application_info_set_version(info.get(), major, minor, patch);
  webkit_automation_session_set_application_info(session, info.get());
  // Sessions drive the existing windows; a request for a new browsing context gets the first.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                     // Looked up on each request, so a window closed since the session began is
                     // not handed out.
                     auto windows = static_cast<GtkApp*>(data)->windows();
                     if (windows.empty()) return nullptr;
                     return static_cast<GtkWindowImpl*>(windows.front())->view();
                   }),
                   app);
}

}  // namespace gtk

// ---- builder -------------------------------------------------------------------------------

Builder& Builder::plugin(Plugin p) {
  plugins_.push_back(std::move(p));
  return *this;
}
// A second call replaces the handler, as with setup, whereas plugin and on_window_event add to a
// list.
Builder& Builder::invoke_handler(CommandHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHook hook) {
  window_hooks_.push_back(std::move(hook));
  return *this;
}
Builder& Builder::automation(bool allowed) {
  automation_ = allowed;
  return *this;
}

// Moves the collected parts into the app, so a Builder is good for one build. The log prefix has
// to be set before `context` is moved from.
std::expected<std::unique_ptr<App>, std::string> Builder::build(Context context) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  set_log_prefix(context.branding.log_prefix);
  std::set_terminate([] {
    std::string what = "panic";
    // Null when terminate was called without an exception, which leaves the bare "panic".
    // Rethrowing is how the type is recovered: std::runtime_error("x") prints "panic: x".
    if (auto e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        what += std::string(": ") + ex.what();
      } catch (...) {
      }
    }
    gtk::fatal_exit(what);
  });
  auto app = std::make_unique<gtk::GtkApp>(
      std::move(context), std::move(plugins_), std::move(states_), std::move(invoke_handler_),
      std::move(setup_), std::move(window_hooks_), automation_);
  if (auto r = app->init_core(); !r) return std::unexpected(r.error());
  if (auto r = app->init_plugins(); !r) return std::unexpected(r.error());
  return std::unique_ptr<App>(std::move(app));
}

// Never returns to its caller, and the app object is not destroyed either.
void Builder::run(std::unique_ptr<App> app_ptr) {
  auto* app = static_cast<gtk::GtkApp*>(app_ptr.get());
  // High priority puts the first turn ahead of work that plugins queued with post_to_ui during
  // their init, so the windows exist when that work runs.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        static_cast<gtk::GtkApp*>(data)->first_turn();
        return G_SOURCE_REMOVE;
      },
      app, nullptr);
  if (!app->quit_requested()) gtk_main();
  int code = app->exit_code();
  // Needed because std::_Exit may drop output that is still buffered.
  std::fflush(stdout);
  std::fflush(stderr);
  // Web processes end with their connection; skip static destructors of a half-torn GTK state.
  std::_Exit(code);
}

}  // namespace fw
