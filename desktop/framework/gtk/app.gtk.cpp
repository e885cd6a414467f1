// GTK 3 + WebKitGTK backend of the framework: the event loop, windows with their web views, the
// local origin's scheme handler, the IPC message handler and event delivery.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>

#include "framework/app.hpp"
#include "framework/ipc.hpp"

namespace fw {

// Runs the application on GTK's single UI thread. Builder::build opens the display, creates the
// web context and initialises the plugins; Builder::run then queues first_turn, which creates the
// configured windows before the setup hook, and enters the main loop. A page's request reaches
// on_script_message, is checked against the key made at start-up and goes to the router, and its
// answer comes back through PendingReply. Events travel the other way, from emit or emit_to
// through deliver into the page. Window hooks see each event before the page does, and a closed
// window leaves the map at once but is deleted on a later loop turn.
struct BuilderAccess {
  static Builder& self(Builder& b) { return b; }
};

namespace {

constexpr const char* kResizedEvent = "veltora://window-resized";
constexpr const char* kFocusEvent = "veltora://window-focus";

template <class T>
struct GObjectPtr {
  T* p = nullptr;
  GObjectPtr() = default;
  explicit GObjectPtr(T* v) : p(v) {}
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() {
    if (p) g_object_unref(p);
  }
  T* get() const { return p; }
};

// Uncaught exceptions on the UI thread end the process like any other fatal error of a callback.
[[noreturn]] void fatal_exit(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  // _Exit skips static destructors and atexit handlers, which could otherwise run while GTK is in
  // the middle of a callback. It does not flush stdio either, hence the explicit flush above. The
  // terminate handler set in Builder::build ends here too, so both routes give exit status 101.
  std::_Exit(101);
}

// Wraps callback bodies that GLib, GTK or WebKit call from C. A C++ exception must not unwind
// through those C frames, so it is turned into a message and an exit here. A caller can therefore
// rely on the wrapped function having completed when guarded returns.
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

class GtkApp;

// One top-level window and its web view. win_ is null before create and again after destroy, and
// the public methods treat that as "no window": actions do nothing and queries return false, zero
// or an empty value. The object outlives its widget for a short while, because destroy hands it to
// GtkApp::forget_window for deferred deletion.
class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(GtkApp& app, WindowRecord rec) : app_(app), rec_(std::move(rec)) {}
  ~GtkWindowImpl() override;

  std::expected<void, std::string> create(WebKitWebContext* ctx, const std::string& key,
                                          bool automation, bool developer_tools);

  const std::string& label() const override { return rec_.label; }
  void show() override {
    if (win_) {
      gtk_widget_show_all(GTK_WIDGET(win_));
      gtk_window_present(win_);
    }
  }
  void hide() override {
    if (win_) gtk_widget_hide(GTK_WIDGET(win_));
  }
  void set_focus() override {
    if (win_) {
      // The time of the current input event lets the window manager see that the request follows a
      // user action. Outside an event GTK supplies GDK_CURRENT_TIME. Focus then goes to the view,
      // so that typing reaches the page.
      gtk_window_present_with_time(win_, gtk_get_current_event_time());
      gtk_widget_grab_focus(GTK_WIDGET(view_));
    }
  }
  void unminimize() override {
    if (win_) gtk_window_deiconify(win_);
  }
  void minimize() override {
    if (win_) gtk_window_iconify(win_);
  }
  void center() override {
    if (!win_) return;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win_));
    GdkWindow* gdkwin = gtk_widget_get_window(GTK_WIDGET(win_));
    // A window that is not realized has no GdkWindow, so the primary monitor stands in for it.
    // That can be null as well, since not every display names a primary one, and then the first
    // monitor is used.
    GdkMonitor* mon = gdkwin ? gdk_display_get_monitor_at_window(display, gdkwin)
                             : gdk_display_get_primary_monitor(display);
    if (!mon) mon = gdk_display_get_monitor(display, 0);
    if (!mon) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(mon, &area);
    int w = 0, h = 0;
    gtk_window_get_size(win_, &w, &h);
    // The work area leaves out panels and may not start at zero, so its origin has to be added.
    // With an area at 0,27 of 1920x1053 and a window of 800x600, the position is (1920-800)/2 =
    // 560 and 27+(1053-600)/2 = 253.
    gtk_window_move(win_, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
  }
  void toggle_maximize() override {
    if (!win_) return;
    if (gtk_window_is_maximized(win_))
      gtk_window_unmaximize(win_);
    else
      gtk_window_maximize(win_);
  }
  bool is_visible() const override { return win_ && gtk_widget_get_visible(GTK_WIDGET(win_)); }
  bool is_minimized() const override { return win_ && iconified_; }
  bool is_maximized() const override { return win_ && gtk_window_is_maximized(win_); }
  bool is_focused() const override { return win_ && gtk_window_is_active(win_); }
  void request_close() override;
  void destroy() override;
  double scale_factor() const override {
    return win_ ? gtk_widget_get_scale_factor(GTK_WIDGET(win_)) : 1.0;
  }
  // GTK reports sizes in logical pixels, so they are multiplied by the integer scale factor:
  // 800x600 at scale 2 gives 1600x1200. set_size_logical takes logical units, so this result must
  // be divided by the scale before it is passed there.
  Size inner_size_physical() const override {
    if (!win_) return {0, 0};
    int w = 0, h = 0;
    gtk_window_get_size(win_, &w, &h);
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(win_));
    return {w * s, h * s};
  }
  void set_size_logical(double width, double height) override {
    if (!win_) return;
    // Adding 0.5 before the cast rounds to the nearest pixel for sizes that are not negative:
    // 799.6 becomes 800 and 640.4 becomes 640.
    int w = static_cast<int>(width + 0.5), h = static_cast<int>(height + 0.5);
    if (!rec_.resizable) {
      // A fixed-size window follows the size its content asks for.
      gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
    }
    gtk_window_resize(win_, w, h);
  }
  void start_dragging() override {
    if (!win_) return;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win_));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    // The page asks asynchronously; a click that is already over must not start a move that
    // would leave the window stuck to the pointer.
    GdkModifierType mask{};
    gdk_window_get_device_position(gdk_get_default_root_window(), pointer, nullptr, nullptr, &mask);
    if (!(mask & GDK_BUTTON1_MASK)) return;
    int x = 0, y = 0;
    // gtk_window_begin_move_drag expects root window coordinates, which is what the device
    // position gives. The button number 1 has to agree with the GDK_BUTTON1_MASK test above.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(win_, 1, x, y, gtk_get_current_event_time());
  }
  // deliver and on_script_message use this address to decide whether the page belongs to the
  // application. It is read from the view at each call, so it follows navigation. A view without
  // an address yet gives an empty string.
  std::string current_url() const override {
    if (!view_) return {};
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
  }

  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return win_; }
  const WindowRecord& record() const { return rec_; }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                                    gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint,
                           gpointer self);

  void fire(WindowEventKind kind, bool* prevented = nullptr);

  GtkApp& app_;
  WindowRecord rec_;
  GtkWindow* win_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Holds a reference of its own, released in the destructor. view_ is different: it belongs to
  // the window's container and goes away with the window, so it is never unreferenced here.
  WebKitUserContentManager* ucm_ = nullptr;
  bool iconified_ = false;
  // Last physical size reported by on_configure. The -1 cannot equal a real size, so the first
  // configure event counts as a change.
  int last_w_ = -1, last_h_ = -1;
};

class GtkApp final : public App {
 public:
  GtkApp(Context ctx, std::vector<Plugin> plugins, std::map<std::type_index, std::any> states,
         CommandHandler app_handler, SetupHook setup, std::vector<WindowEventHook> window_hooks,
         bool automation)
      : ctx_(std::move(ctx)),
        plugins_(std::move(plugins)),
        router_(ctx_.access, std::move(app_handler)),
        setup_(std::move(setup)),
        window_hooks_(std::move(window_hooks)),
        automation_(automation),
        key_(make_ipc_key()) {
    states_ = std::move(states);
    // Core commands are registered before those of the plugins, and plugins follow in the order
    // they were added to the builder. Commands are thus in place before any plugin's init runs.
    add_core_commands(router_);
    for (auto& p : plugins_)
      for (auto& [name, handler] : p.commands) router_.add(name, handler);
  }

  ~GtkApp() override {
    // Windows go first because their views were created from the web context. This destructor
    // matters when build fails after constructing the app; a normal run ends in _Exit and does not
    // come through here.
    windows_.clear();
    if (web_context_) g_object_unref(web_context_);
  }

  std::expected<void, std::string> init_core();
  // Called from build, before any window exists, so window() returns null and emit reaches nobody
  // while a plugin initialises. Plugins without an init are skipped, and the first failure stops
  // the loop and is reported with the plugin's name.
  std::expected<void, std::string> init_plugins() {
    for (auto& p : plugins_) {
      if (!p.init) continue;
      auto r = p.init(*this);
      if (!r) return std::unexpected("plugin " + p.name + ": " + r.error());
    }
    return {};
  }
  void first_turn();

  const Context& context() const override { return ctx_; }
  Window* window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  // Returns a snapshot in creation order, which the map, sorted by label, cannot give. Labels of
  // closed windows stay in window_order_ and are filtered out by the lookup. Callers can loop over
  // the result without holding an iterator into the map.
  std::vector<Window*> windows() override {
    std::vector<Window*> out;
    for (auto& label : window_order_)
      if (auto* w = window(label)) out.push_back(w);
    return out;
  }
  void emit(std::string_view event, std::string_view payload_json) override {
    for (auto* w : windows()) deliver(static_cast<GtkWindowImpl&>(*w), event, payload_json);
  }
  void emit_to(std::string_view label, std::string_view event,
               std::string_view payload_json) override {
    if (auto* w = window(label)) deliver(static_cast<GtkWindowImpl&>(*w), event, payload_json);
  }
  // Queues the function even when called on the UI thread, so it never runs before this call
  // returns. The std::function is moved to the heap because GLib carries only a pointer; the
  // destroy notifier frees it once the source is gone, whether or not it ran. An exception from it
  // ends the process.
  void post_to_ui(std::function<void()> fn) override {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          guarded([&] { (*static_cast<std::function<void()>*>(data))(); });
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
  void exit(int code) override {
    exit_code_ = code;
    // gtk_main_quit needs a running loop. Before that, for example when a plugin's init calls
    // exit, only the flag is set, and run then skips gtk_main altogether. The exit code is stored
    // in both cases.
    if (gtk_main_level() > 0)
      gtk_main_quit();
    else
      quit_requested_ = true;
  }

  int exit_code() const { return exit_code_; }
  std::vector<std::string> page_scripts() const {
    std::vector<std::string> out;
    for (const auto& p : plugins_) out.insert(out.end(), p.page_scripts.begin(), p.page_scripts.end());
    return out;
  }
  bool quit_requested() const { return quit_requested_; }
  const std::string& key() const { return key_; }
  const Router& router() const { return router_; }
  void window_event(GtkWindowImpl& w, WindowEvent& ev) {
    for (auto& hook : window_hooks_) guarded([&] { hook(w, ev); });
  }
  // The label may be a reference into the window itself, as it is when destroy calls this. That
  // works because the unique_ptr gives up the object before the map entry is erased, so the string
  // stays alive until the idle callback deletes the window.
  void forget_window(const std::string& label) {
    // The object is owned by the map; keep it alive until the current callback has returned.
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    auto* raw = it->second.release();
    windows_.erase(it);
    g_idle_add(
        [](gpointer p) -> gboolean {
          delete static_cast<GtkWindowImpl*>(p);
          return G_SOURCE_REMOVE;
        },
        raw);
  }

 private:
  void deliver(GtkWindowImpl& w, std::string_view event, std::string_view payload_json) {
    WebKitWebView* view = w.view();
    // The view is null once destroy has begun, so events raised while GTK tears the window down
    // end here. Pages off the local origin get no events.
    if (!view || !is_local_url(w.current_url())) return;
    GVariantBuilder b;
    // The dictionary entries become the arguments "name" and "payload" of the JavaScript function
    // body. The payload is passed as a string holding JSON text, not as script source, so it needs
    // no quoting here. Both strings must be valid UTF-8 for GVariant.
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "name",
                          g_variant_new_string(std::string(event).c_str()));
    g_variant_builder_add(&b, "{sv}", "payload",
                          g_variant_new_string(std::string(payload_json).c_str()));
    std::string body(kDeliverFunctionBody);
    // The -1 means the body is null-terminated, which the std::string copy guarantees. The call
    // takes the floating variant, and with no callback given the result of the function is not
    // awaited.
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1,
                                                   g_variant_builder_end(&b), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);

  // Must stay declared before router_: members are initialised in declaration order, and router_
  // is built from ctx_.access after the context has been moved in here.
  Context ctx_;
  std::vector<Plugin> plugins_;
  Router router_;
  SetupHook setup_;
  std::vector<WindowEventHook> window_hooks_;
  bool automation_;
  // Made once per process and shared by all windows. create puts it into each window's IPC script,
  // and on_script_message compares incoming messages with the same value.
  std::string key_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<GtkWindowImpl>> windows_;
  std::vector<std::string> window_order_;
  int exit_code_ = 0;
  bool quit_requested_ = false;
};

// ---- windows -------------------------------------------------------------------------------

GtkWindowImpl::~GtkWindowImpl() {
  // Covers a window that was never passed through destroy, such as one still open when the app
  // object goes away. No Destroyed event is fired on this path. Clearing win_ first makes the
  // methods treat the window as gone if GTK emits signals during the teardown.
  if (win_) {
    GtkWidget* w = GTK_WIDGET(win_);
    win_ = nullptr;
    gtk_widget_destroy(w);
  }
  if (ucm_) g_object_unref(ucm_);
}

std::expected<void, std::string> GtkWindowImpl::create(WebKitWebContext* ctx,
                                                       const std::string& key, bool automation,
                                                       bool developer_tools) {
  win_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (!win_) return std::unexpected("could not create the window " + rec_.label);
  gtk_window_set_title(win_, rec_.title.c_str());
  gtk_window_set_decorated(win_, rec_.decorations);
  gtk_window_set_keep_above(win_, rec_.always_on_top);
  gtk_window_set_skip_taskbar_hint(win_, rec_.skip_taskbar);
  gtk_window_set_skip_pager_hint(win_, rec_.skip_taskbar);
  gtk_window_set_accept_focus(win_, TRUE);
  gtk_window_set_focus_on_map(win_, rec_.focus);
  gtk_window_set_deletable(win_, rec_.closable);
  int w = static_cast<int>(rec_.width + 0.5), h = static_cast<int>(rec_.height + 0.5);
  gtk_window_set_default_size(win_, w, h);
  gtk_window_set_resizable(win_, rec_.resizable);
  // Either bound may be given alone, and the missing one becomes 0. A minimum width of 640 without
  // a height therefore limits only the width.
  if (rec_.min_width || rec_.min_height) {
    GdkGeometry g{};
    g.min_width = static_cast<int>(rec_.min_width.value_or(0));
    g.min_height = static_cast<int>(rec_.min_height.value_or(0));
    gtk_window_set_geometry_hints(win_, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (rec_.center) gtk_window_set_position(win_, GTK_WIN_POS_CENTER);
  if (rec_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(win_));
    // The visual has to be chosen before the window is realized. Where the screen offers no RGBA
    // visual the default one stays, and the window is simply not see-through.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(GTK_WIDGET(win_), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(win_), TRUE);
  }
  const Context& c = app_.context();
  // The icon is used only when the data is exactly side x side x 4 bytes of RGBA. A side of 32
  // needs 4096 bytes, with rows of 128 bytes. Any other length leaves the icon unset instead of
  // letting the pixbuf read past the data.
  if (c.default_window_icon.size() ==
      static_cast<size_t>(c.default_window_icon_size * c.default_window_icon_size * 4)) {
    GBytes* bytes = g_bytes_new(c.default_window_icon.data(), c.default_window_icon.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                c.default_window_icon_size,
                                                c.default_window_icon_size,
                                                c.default_window_icon_size * 4);
    gtk_window_set_icon(win_, icon);
    g_object_unref(icon);
    g_bytes_unref(bytes);
  }

  // One content manager per view: the IPC script carries this window's label.
  ucm_ = webkit_user_content_manager_new();
  // Scripts run only in the top frame of pages matching this pattern. The IPC script contains the
  // key, so embedded frames and pages elsewhere do not receive it.
  const char* allow[] = {"app://localhost/*", nullptr};
  std::string script = ipc_init_script(key, rec_.label);
  WebKitUserScript* us = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm_, us);
  webkit_user_script_unref(us);
  for (const std::string& extra : app_.page_scripts()) {
    WebKitUserScript* ps = webkit_user_script_new(
        extra.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm_, ps);
    webkit_user_script_unref(ps);
  }
  // Connected before the handler is registered, so no message can arrive without a listener. The
  // detail after "::" must be the same name as the one registered below.
  g_signal_connect(ucm_, "script-message-with-reply-received::veltoraIpc",
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, "veltoraIpc",
                                                                         nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The context, the content manager and the automation flag can be set only at construction,
  // hence g_object_new with properties. The view keeps its own references, so settings can be
  // released right after.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx,
                                       "user-content-manager", ucm_, "settings", settings,
                                       "is-controlled-by-automation", automation, nullptr));
  g_object_unref(settings);
  if (!view_) return std::unexpected("could not create the web view of " + rec_.label);
  if (rec_.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  // GTK does not apply the default size to a window that cannot be resized, so the view has to
  // request the size. set_size_logical updates the same request later.
  if (!rec_.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  gtk_container_add(GTK_CONTAINER(win_), GTK_WIDGET(view_));

  // The shell takes file drops itself: the page never navigates to a dropped file.
  if (rec_.file_drop_handled) {
    gtk_drag_dest_unset(GTK_WIDGET(view_));
    gtk_drag_dest_set(GTK_WIDGET(win_), GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_dest_add_uri_targets(GTK_WIDGET(win_));
    g_signal_connect(win_, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(win_, "drag-data-received", G_CALLBACK(on_drag_data), this);
  }

  g_signal_connect(win_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(win_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(win_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(win_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(win_, "window-state-event", G_CALLBACK(on_window_state), this);

  // Start-up benchmark: end the process once the first page has loaded (never set in use).
  if (rec_.label == "main" && g_getenv("VELTORA_BENCH_EXIT_AFTER_LOAD")) {
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer) {
                       if (ev == WEBKIT_LOAD_FINISHED) std::_Exit(0);
                     }),
                     nullptr);
  }
  // The record's URL is joined after a slash, so it is a path relative to the local origin, such
  // as "index.html". Loading starts only now, when the policy handler, scripts and window signals
  // are all connected.
  std::string url = std::string(kLocalOrigin) + "/" + rec_.url;
  webkit_web_view_load_uri(view_, url.c_str());
  gtk_widget_show(GTK_WIDGET(view_));
  if (rec_.visible) {
    gtk_widget_show_all(GTK_WIDGET(win_));
    if (rec_.focus) gtk_window_present(win_);
  } else {
    // A hidden window is realized so that it has a GdkWindow without appearing on screen. center
    // can then ask which monitor it belongs to before the first show.
    gtk_widget_realize(GTK_WIDGET(win_));
  }
  return {};
}

// All hooks receive the same event object in registration order. prevent_default is read after the
// last of them, so a later hook can still change what an earlier one decided.
void GtkWindowImpl::fire(WindowEventKind kind, bool* prevented) {
  WindowEvent ev{kind};
  app_.window_event(*this, ev);
  if (prevented) *prevented = ev.prevent_default;
}

void GtkWindowImpl::request_close() {
  if (!win_) return;
  bool prevented = false;
  fire(WindowEventKind::CloseRequested, &prevented);
  if (!prevented) destroy();
}

// Closes without asking; request_close is the variant that hooks can stop. The Destroyed hooks run
// while win_ and view_ are still set and may query the window. The pointers are cleared before
// gtk_widget_destroy, so signals sent during it find no window, and forget_window comes last
// because it schedules the deletion of this object.
void GtkWindowImpl::destroy() {
  if (!win_) return;
  fire(WindowEventKind::Destroyed);
  GtkWidget* w = GTK_WIDGET(win_);
  win_ = nullptr;
  view_ = nullptr;
  gtk_widget_destroy(w);
  app_.forget_window(rec_.label);
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  guarded([&] { w->request_close(); });
  return TRUE;  // request_close destroyed the window itself when nobody kept it
}

gboolean GtkWindowImpl::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  guarded([&] {
    auto s = w->inner_size_physical();
    // Configure events also arrive when a window is only moved, and those are dropped here. At
    // scale 2, a change from 800x600 to 900x600 reports 1800 and 1200.
    if (s.width == w->last_w_ && s.height == w->last_h_) return;
    w->last_w_ = s.width;
    w->last_h_ = s.height;
    w->fire(WindowEventKind::Resized);
    std::string payload =
        "{\"width\":" + std::to_string(s.width) + ",\"height\":" + std::to_string(s.height) + "}";
    // Goes through the label and not through the object. If a Resized hook destroyed the window,
    // its label is no longer in the map and nothing is sent, while w itself remains valid until
    // the loop's idle turn.
    w->app_.emit_to(w->label(), kResizedEvent, payload);
  });
  return FALSE;
}

gboolean GtkWindowImpl::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  guarded([&] {
    w->fire(WindowEventKind::Focused);
    w->app_.emit_to(w->label(), kFocusEvent, "true");
  });
  // FALSE lets GTK's own handler run as well, which passes the keyboard focus on to the focused
  // child. The other observing handlers return FALSE for the same reason.
  return FALSE;
}

gboolean GtkWindowImpl::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  guarded([&] {
    w->fire(WindowEventKind::Unfocused);
    w->app_.emit_to(w->label(), kFocusEvent, "false");
  });
  return FALSE;
}

gboolean GtkWindowImpl::on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  // GTK 3 has no getter for the minimized state, so it is recorded here from each state change for
  // is_minimized to return.
  w->iconified_ = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer) {
  // Response decisions are left to WebKit. They must be sorted out before the cast below, because
  // they are not navigation decisions; the other two types are.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  std::string_view u = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Pages stay on the local origin; blob frames and about:blank cannot leave it.
  if (is_local_url(u) || u == "about:blank" || u.starts_with("blob:app://localhost/")) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean GtkWindowImpl::on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint,
                                     guint time, gpointer) {
  GdkAtom target = gtk_drag_dest_find_target(widget, ctx, nullptr);
  if (target == GDK_NONE) {
    gtk_drag_finish(ctx, FALSE, FALSE, time);
    return TRUE;
  }
  gtk_drag_get_data(widget, ctx, target, time);
  return TRUE;
}

void GtkWindowImpl::on_drag_data(GtkWidget*, GdkDragContext* ctx, gint, gint,
                                 GtkSelectionData* data, guint, guint time, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  std::string payload = "{\"paths\":[";
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    bool first = true;
    for (gchar** u = uris; *u; ++u) {
      gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
      // URIs that name no local file, such as an https link, give null and are left out. The first
      // flag changes only after a path is added, so a skipped first entry leaves no stray comma.
      // If nothing remains, the page still gets an empty list.
      if (!path) continue;
      gchar* quoted = g_strescape(path, nullptr);
      payload += (first ? "\"" : ",\"") + std::string(quoted) + "\"";
      first = false;
      g_free(quoted);
      g_free(path);
    }
    g_strfreev(uris);
  }
  payload += "]}";
  gtk_drag_finish(ctx, TRUE, FALSE, time);
  w->app_.emit_to(w->label(), "veltora://drag-drop", payload);
}

// sodium's length includes the terminating null, which the resize removes again. Five bytes need a
// buffer of 9 and give 8 characters; empty input needs 1 and gives an empty string.
std::string bytes_to_base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Replies exactly once: a command that drops its invocation without answering rejects.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  bool done = false;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    if (!done) webkit_script_message_reply_return_error_message(reply, "the command did not answer");
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
  void send(Reply r) {
    if (done) return;
    // Set before the answer is built, so later calls are ignored and the destructor stays silent.
    // Every path below must therefore answer by itself, including the one where no value could be
    // made.
    done = true;
    if (!r) {
      webkit_script_message_reply_return_error_message(reply, r.error().c_str());
      return;
    }
    JSCValue* value = nullptr;
    if (r->bytes) {
      // Replies carry only JSON-like values (an ArrayBuffer arrives as {}), so raw bytes travel
      // as base64 in a marked object that the page's IPC script turns back into an ArrayBuffer.
      std::string b64 = bytes_to_base64(*r->bytes);
      value = jsc_value_new_object(js, nullptr, nullptr);
      JSCValue* text = jsc_value_new_string(js, b64.c_str());
      jsc_value_object_set_property(value, kBytesMarker, text);
      g_object_unref(text);
    } else {
      value = jsc_value_new_from_json(js, r->json.c_str());
    }
    if (!value) {
      webkit_script_message_reply_return_error_message(reply, "the answer could not be delivered");
      return;
    }
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

// Reads {key, cmd, args} straight from the script value: only the argument object is turned into
// JSON text, once, so large arguments (upload bodies) cost no parse on the UI thread.
std::expected<IpcMessage, std::string> read_message(JSCValue* value, const std::string& key) {
  IpcEnvelope e;
  e.is_object = jsc_value_is_object(value) && !jsc_value_is_array(value);
  if (e.is_object) {
    auto text_property = [&](const char* name) -> std::optional<std::string> {
      JSCValue* v = jsc_value_object_get_property(value, name);
      std::optional<std::string> out;
      // Only real strings are taken. A number or an object under this name leaves the optional
      // empty instead of being converted to text, and check_ipc_envelope gets to judge the
      // absence.
      if (v && jsc_value_is_string(v)) {
        char* t = jsc_value_to_string(v);
        out = t ? t : "";
        g_free(t);
      }
      if (v) g_object_unref(v);
      return out;
    };
    e.key = text_property("key");
    e.cmd = text_property("cmd");
    JSCValue* args = jsc_value_object_get_property(value, "args");
    // Missing, undefined and null arguments all leave the envelope's default. Anything else starts
    // as kOther and becomes kObject only if it is a plain object that could be written as JSON.
    // Arrays need their own test because JavaScript counts them as objects.
    if (args && !jsc_value_is_undefined(args) && !jsc_value_is_null(args)) {
      e.args = IpcEnvelope::Args::kOther;
      if (jsc_value_is_object(args) && !jsc_value_is_array(args)) {
        if (char* json = jsc_value_to_json(args, 0)) {
          e.args = IpcEnvelope::Args::kObject;
          e.args_json = json;
          g_free(json);
        }
      }
    }
    if (args) g_object_unref(args);
  }
  return check_ipc_envelope(std::move(e), key);
}

gboolean GtkWindowImpl::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                          WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  // Created before any check, so that each early return below has something to answer with and the
  // page's promise is always settled.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  guarded([&] {
    bool local = is_local_url(w->current_url());
    if (!local) {
      pending->send(std::unexpected(std::string("IPC refused: the page is not part of the application")));
      return;
    }
    auto msg = read_message(value, w->app_.key());
    if (!msg) {
      pending->send(std::unexpected(msg.error()));
      return;
    }
    Invocation inv;
    inv.window_label = w->label();
    inv.command = std::move(msg->cmd);
    inv.args_json = std::move(msg->args_json);
    // The lambda keeps the reply alive for as long as a command holds the invocation, so a command
    // may answer after this handler has returned. If it discards the invocation, the last
    // reference goes and the page gets a rejection.
    inv.respond = [pending](Reply r) { pending->send(std::move(r)); };
    w->app_.router().route(w->app_, std::move(inv), local);
  });
  return TRUE;
}

// ---- application ---------------------------------------------------------------------------

void GtkApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!app->ctx_.assets) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no embedded files");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto res = serve_embedded(*app->ctx_.assets, uri ? uri : "");
  if (!res) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, res.error().c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The body is moved to the heap and not copied, because WebKit may read the stream after this
  // function returns. The GBytes frees it when its last reference is dropped.
  auto* body = new std::string(std::move(res->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); },
                                             body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, res->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", res->content_type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                              std::string(kLocalOrigin).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the local references. The request holds the response, which holds the stream,
  // which holds the bytes, so the data lives until it has been read.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                   gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->ctx_.product_name.c_str());
  unsigned major = 0, minor = 0, patch = 0;
  // Parts that cannot be read keep their 0: "2.3" gives 2.3.0, and "1.4.2-beta" gives 1.4.2
  // because scanning stops at the hyphen.
  std::sscanf(app->ctx_.version.c_str(), "%u.%u.%u", &major, &minor, &patch);
  webkit_application_info_set_version(info, major, minor, patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Sessions drive the two existing windows; a request for a new browsing context gets main.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                     auto* a = static_cast<GtkApp*>(data);
                     auto* w = static_cast<GtkWindowImpl*>(a->window("main"));
                     return w ? w->view() : nullptr;
                   }),
                   app);
}

// Creates the web context that all windows share, so it must succeed before first_turn. Web data
// and cache go into separate per-user directories named after the identifier. The "app" scheme is
// registered here, ahead of any page load that needs it.
std::expected<void, std::string> GtkApp::init_core() {
  std::string base = std::string(g_get_user_data_dir()) + "/" + ctx_.identifier + "/webview";
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + ctx_.identifier + "/webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (!web_context_) return std::unexpected("could not create the web context");
  webkit_web_context_register_uri_scheme(web_context_, "app", on_scheme_request, this, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web_context_);
  // WebKit then does not treat resources of this scheme as mixed content. The CORS registration
  // below lets requests to the scheme take part in cross-origin checks, which is what the
  // allow-origin header in on_scheme_request answers.
  webkit_security_manager_register_uri_scheme_as_secure(sec, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "app");
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return {};
}

// Runs inside the main loop, so an exit call from the setup hook quits that loop normally. Failure
// to create a window or to set up ends the process, since the app object has already been handed
// over and there is no caller to return an error to.
void GtkApp::first_turn() {
  // Windows first, in configuration order, then the setup hook.
  bool developer_tools = false;
#ifndef NDEBUG
  developer_tools = true;
#endif
  for (const auto& rec : ctx_.windows) {
    if (!rec.create) continue;
    auto w = std::make_unique<GtkWindowImpl>(*this, rec);
    auto r = w->create(web_context_, key_, automation_, developer_tools || automation_);
    if (!r) fatal_exit("Failed to setup app: " + r.error());
    window_order_.push_back(rec.label);
    // The window enters the map only after create has succeeded. Until then window() does not find
    // it, and events emitted to its label during creation go nowhere.
    windows_[rec.label] = std::move(w);
  }
  if (setup_) {
    std::expected<void, std::string> r;
    guarded([&] { r = setup_(*this); });
    if (!r) fatal_exit("Failed to setup app: " + r.error());
  }
}

}  // namespace

// ---- builder -------------------------------------------------------------------------------

Builder& Builder::plugin(Plugin p) {
  plugins_.push_back(std::move(p));
  return *this;
}
// Setting this again replaces the earlier handler, and setup behaves the same way. Plugins and
// window event hooks are collected instead, and their order is kept.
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

// The display is tested first, so a failure there leaves the builder untouched. After that its
// plugins, states and hooks are moved into the app, which means one builder can build one app.
// Core comes before plugins, because a plugin's init may already use the app it is given.
std::expected<std::unique_ptr<App>, std::string> Builder::build(Context context) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  // Catches what guarded does not see, such as an exception escaping from another thread. With no
  // active exception the message is just "panic".
  std::set_terminate([] {
    std::string what = "panic";
    if (auto e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        what += std::string(": ") + ex.what();
      } catch (...) {
      }
    }
    fatal_exit(what);
  });
  auto app = std::make_unique<GtkApp>(std::move(context), std::move(plugins_), std::move(states_),
                                      std::move(invoke_handler_), std::move(setup_),
                                      std::move(window_hooks_), automation_);
  if (auto r = app->init_core(); !r) return std::unexpected(r.error());
  if (auto r = app->init_plugins(); !r) return std::unexpected(r.error());
  return std::unique_ptr<App>(std::move(app));
}

// Never returns. The pointer must come from build, because it is cast to GtkApp without a check.
// The app stays owned by this function until the process ends.
void Builder::run(std::unique_ptr<App> app_ptr) {
  auto* app = static_cast<GtkApp*>(app_ptr.get());
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        static_cast<GtkApp*>(data)->first_turn();
        return G_SOURCE_REMOVE;
      },
      app, nullptr);
  if (!app->quit_requested()) gtk_main();
  int code = app->exit_code();
  std::fflush(stdout);
  std::fflush(stderr);
  // Web processes end with their connection; skip static destructors of a half-torn GTK state.
  std::_Exit(code);
}

}  // namespace fw
