// GTK 3 + WebKitGTK backend: the application. It owns the shared web context, the windows by
// label and the IPC channel, delivers events, runs the plugins and the setup hook, and lets
// WebDriver sessions in when automation is allowed. The builder lives in app.cpp.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/gtk/ipc_channel.hpp"
#include "framework/gtk/notification_permission.hpp"
#include "framework/gtk/scheme.hpp"
#include "framework/linux/glib_ptr.hpp"

namespace fw::gtk {

class GtkWindowImpl;

// Ends the process like any other fatal error of a callback (exit code 101).
[[noreturn]] void fatal_exit(const std::string& text);

// Runs `f` on the UI thread; an uncaught exception ends the process instead of unwinding into GTK.
template <class F>
void guarded(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    fatal_exit(std::string("panic on the UI thread: ") + e.what());
  } catch (...) {
    fatal_exit("panic on the UI thread");
  }
}

class GtkApp final : public App {
 public:
  GtkApp(Context ctx, std::vector<Plugin> plugins, std::map<std::type_index, std::any> states,
         CommandHandler app_handler, SetupHook setup, std::vector<WindowEventHook> window_hooks,
         bool automation);
  ~GtkApp() override;

  std::expected<void, std::string> init_core();
  std::expected<void, std::string> init_plugins();
  // The first turn of the event loop: the configured windows, then the setup hook.
  void first_turn();

  const Context& context() const override { return ctx_; }
  Window* window(std::string_view label) override;
  std::vector<Window*> windows() override;
  void emit(std::string_view event, std::string_view payload_json) override;
  void emit_to(std::string_view label, std::string_view event,
               std::string_view payload_json) override;
  void post_to_ui(std::function<void()> fn) override;
  void exit(int code) override;

  int exit_code() const { return exit_code_; }
  bool quit_requested() const { return quit_requested_; }
  IpcChannel& ipc() { return ipc_; }
  // The name of one of the framework's own window events ("window-resized" and so on).
  std::string event_name(std::string_view event) const {
    return ctx_.branding.event_prefix + std::string(event);
  }
  void window_event(GtkWindowImpl& w, WindowEvent& ev);
  // The page of window `label` went: its waiting bodies and the plugins' work for it stop, and
  // answers still due to it reach no page.
  void page_gone(const std::string& label);
  // The user chose to load a stopped page again: every window whose page stopped loads it again,
  // and every window's count of its page's ends starts afresh.
  void load_pages_again();
  // Drops the window from the registry once the current callback has returned.
  void forget_window(const std::string& label);
  // The notification service came or went: pages now and pages to come hear of it.
  void notification_presence_changed(bool present);

 private:
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);

  Context ctx_;
  std::vector<Plugin> plugins_;
  IpcChannel ipc_;
  SetupHook setup_;
  std::vector<WindowEventHook> window_hooks_;
  bool automation_;
  SchemeSources scheme_;  // outlives the context below
  glib::Object<WebKitWebContext> web_context_;
  std::unique_ptr<NotificationPresence> notification_presence_;
  std::map<std::string, std::unique_ptr<GtkWindowImpl>> windows_;
  std::vector<std::string> window_order_;
  int exit_code_ = 0;
  bool quit_requested_ = false;
};

}  // namespace fw::gtk
