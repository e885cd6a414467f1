// Our small web-view framework: the application builder, the application handle that every
// callback receives, windows, events, plugins and the managed-state registry.
//
// Everything here runs on the UI thread (the GTK main loop) unless a function says otherwise.
// The GTK/WebKitGTK implementation lives in framework/gtk/.
#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "framework/acl.hpp"
#include "framework/assets.hpp"

namespace fw {

// How a window is created; sizes are logical pixels.
struct WindowRecord {
  std::string label;
  std::string title;
  std::string url = "index.html";
  bool create = true;
  bool file_drop_handled = true;
  bool center = false;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool transparent = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool incognito = false;
  bool zoom_hotkeys = false;
};

// Names that belong to the product rather than to the framework; the shell fills them in.
struct Branding {
  // Starts every line the framework writes to standard error.
  std::string log_prefix = "[app]";
  // Starts the names of the framework's own window events ("window-resized", "window-focus",
  // "drag-drop" follow it).
  std::string event_prefix = "app://";
  // When this environment variable is set, the process ends as soon as the first window has
  // loaded its page (start-up benchmarks). Empty: never.
  std::string exit_after_load_variable;
};

// The generated application context, built once on the context thread.
struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowRecord> windows;
  AccessTable access;
  std::string plugin_settings_json;  // map plugin name -> settings
  const EmbeddedFileTable* assets = nullptr;
  std::vector<std::uint8_t> default_window_icon;  // 16x16 RGBA, rows from the top
  int default_window_icon_size = 16;
  Branding branding;
};

// A command's answer: JSON text, or raw bytes (delivered to the page as an ArrayBuffer).
struct Answer {
  std::string json = "null";
  std::optional<std::vector<std::uint8_t>> bytes;

  static Answer from_json(std::string text) { return Answer{std::move(text), std::nullopt}; }
  static Answer raw(std::vector<std::uint8_t> data) { return Answer{"null", std::move(data)}; }
};

using Reply = std::expected<Answer, std::string>;

class App;
class Window;

// One command invocation from a page. `respond` may be called later (for asynchronous commands),
// but exactly once and on the UI thread; App::post_to_ui hops back from a worker.
struct Invocation {
  std::string window_label;
  std::string command;
  std::string args_json;         // the argument object as JSON text ("{}" when none was given)
  std::vector<UrlScope> scopes;  // for admitted framework commands with URL scopes
  std::function<void(Reply)> respond;
};

using CommandHandler = std::function<void(App&, Invocation&)>;

// A plugin: initialised in registration order while the application is built. A failing
// initialisation fails the build.
struct Plugin {
  std::string name;
  std::function<std::expected<void, std::string>(App&)> init;
  // Framework commands the plugin serves, by full name ("opener.open_url").
  std::map<std::string, CommandHandler> commands;
  // Scripts added to every local page at document start, after the IPC global exists.
  std::vector<std::string> page_scripts;
  // A window's page went (reload, navigation, its web process ended, the window closed):
  // whatever it left running for that window stops. UI thread.
  std::function<void(App&, const std::string& window_label)> page_gone;
};

enum class WindowEventKind { CloseRequested, Resized, Focused, Unfocused, Destroyed };

struct WindowEvent {
  WindowEventKind kind;
  bool prevent_default = false;  // CloseRequested: keep the window
};

using SetupHook = std::function<std::expected<void, std::string>(App&)>;
using WindowEventHook = std::function<void(Window&, WindowEvent&)>;

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_focus() = 0;
  virtual void unminimize() = 0;
  virtual void minimize() = 0;
  virtual void center() = 0;
  virtual void toggle_maximize() = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_focused() const = 0;
  // Asks the window to close: runs the close-requested listeners, which may keep it.
  virtual void request_close() = 0;
  virtual void destroy() = 0;
  virtual double scale_factor() const = 0;
  struct Size {
    int width;
    int height;
  };
  virtual Size inner_size_physical() const = 0;
  virtual void set_size_logical(double width, double height) = 0;
  virtual void start_dragging() = 0;
  // The URL the window's web view shows now.
  virtual std::string current_url() const = 0;
};

class App {
 public:
  virtual ~App() = default;

  virtual const Context& context() const = 0;
  virtual Window* window(std::string_view label) = 0;
  virtual std::vector<Window*> windows() = 0;

  // Events to pages: `payload_json` is JSON text. Reaches only the listeners of the moment.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  virtual void emit_to(std::string_view label, std::string_view event,
                       std::string_view payload_json) = 0;

  // Runs `fn` on the UI thread (safe to call from any thread).
  virtual void post_to_ui(std::function<void()> fn) = 0;

  // Ends the event loop and the process with `code` (UI thread).
  virtual void exit(int code) = 0;

  // Managed state: registered once by the builder, alive until exit.
  template <class T>
  T* try_state() {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second).get();
  }
  template <class T>
  T& state() {
    T* s = try_state<T>();
    if (!s) std::abort();  // a programming error: state used before it was managed
    return *s;
  }

 protected:
  std::map<std::type_index, std::any> states_;
};

// Collects plugins, state and hooks; `build` creates the application (GTK backend).
class Builder {
 public:
  Builder& plugin(Plugin p);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    states_[std::type_index(typeid(T))] = std::any(std::move(value));
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHook hook);
  // Command-line options the backend honours: "--automation" allows WebDriver sessions.
  Builder& automation(bool allowed);

  // Builds the application. On failure nothing is shown and the text says why.
  std::expected<std::unique_ptr<App>, std::string> build(Context context);

  // Runs the event loop; never returns (the process ends with the requested exit code).
  [[noreturn]] static void run(std::unique_ptr<App> app);

 private:
  std::vector<Plugin> plugins_;
  std::map<std::type_index, std::any> states_;
  CommandHandler invoke_handler_;
  SetupHook setup_;
  std::vector<WindowEventHook> window_hooks_;
  bool automation_ = false;
};

}  // namespace fw
