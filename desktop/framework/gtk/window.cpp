#include "framework/gtk/window.hpp"

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/gtk/app.hpp"
#include "framework/ipc.hpp"
#include "framework/linux/glib_ptr.hpp"
#include "framework/log.hpp"

namespace fw::gtk {

bool is_openable_web_link(std::string_view url) {
  // GUri takes C strings: a URL with an embedded NUL is not the one the page showed.
  if (url.empty() || url.find('\0') != std::string_view::npos) return false;
  std::string text(url);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  bool ok = scheme &&
            (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
            host && *host && !g_uri_get_userinfo(parsed);
  g_uri_unref(parsed);
  return ok;
}

namespace {

// The engine reads a pasted image only into editable content and gives a paste event no file of
// it, so the shell reads the image itself after the user's paste keys and hands it to the page:
// a one-time URL of the bytes in the event "<prefix>clipboard-image" {url, mimeType, size}. Only
// the user's keystroke starts a read; the page has no way to ask for the clipboard.
constexpr const char* kPastedImageTypes[] = {"image/png",  "image/jpeg", "image/gif",
                                             "image/webp", "image/bmp",  "image/svg+xml"};

struct ClipboardImageRead {
  GtkApp* app;
  std::string label;
  const char* type = nullptr;
};

bool is_paste_keys(const GdkEventKey* ev) {
  const guint mods = ev->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK |
                                  GDK_SUPER_MASK | GDK_META_MASK);
  const guint key = gdk_keyval_to_lower(ev->keyval);
  if (key == GDK_KEY_v) return (mods & ~GDK_SHIFT_MASK) == GDK_CONTROL_MASK;
  return (key == GDK_KEY_Insert || key == GDK_KEY_KP_Insert) && mods == GDK_SHIFT_MASK;
}

void on_clipboard_image(GtkClipboard*, GtkSelectionData* data, gpointer user) {
  std::unique_ptr<ClipboardImageRead> read(static_cast<ClipboardImageRead*>(user));
  guarded([&] {
    gint length = 0;
    const guchar* bytes = data ? gtk_selection_data_get_data_with_length(data, &length) : nullptr;
    // The window may have gone while the clipboard's owner answered.
    if (!bytes || length <= 0 || !read->app->window(read->label)) return;
    std::string url = read->app->ipc().bodies().put(
        read->label, std::vector<std::uint8_t>(bytes, bytes + length));
    nlohmann::json payload{{"url", url}, {"mimeType", read->type}, {"size", length}};
    read->app->emit_to(read->label, read->app->event_name("clipboard-image"), payload.dump());
  });
}

void on_clipboard_targets(GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer user) {
  std::unique_ptr<ClipboardImageRead> read(static_cast<ClipboardImageRead*>(user));
  guarded([&] {
    for (const char* type : kPastedImageTypes) {
      GdkAtom wanted = gdk_atom_intern_static_string(type);
      for (gint i = 0; i < count; ++i) {
        if (atoms[i] != wanted) continue;
        read->type = type;
        gtk_clipboard_request_contents(clipboard, wanted, on_clipboard_image, read.release());
        return;
      }
    }
  });
}

// A transparent window draws its rounded panel over see-through corners only where a compositor
// blends it with the desktop; without one those pixels show black. The page learns which it is
// from data-composited on its root element and draws square, opaque corners when "false".
void mark_composited(WebKitWebView* view) {
  const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(view)));
  const char* script = composited ? "document.documentElement.dataset.composited = 'true';"
                                  : "document.documentElement.dataset.composited = 'false';";
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

}  // namespace

GtkWindowImpl::~GtkWindowImpl() {
  page_.detach();
  if (win_) {
    GtkWidget* w = GTK_WIDGET(win_);
    win_ = nullptr;
    gtk_widget_destroy(w);
  }
}

void GtkWindowImpl::set_icon() {
  const Context& c = app_.context();
  if (c.default_window_icon.size() !=
      static_cast<size_t>(c.default_window_icon_size * c.default_window_icon_size * 4))
    return;
  glib::Bytes bytes(g_bytes_new(c.default_window_icon.data(), c.default_window_icon.size()));
  glib::Object<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, c.default_window_icon_size,
      c.default_window_icon_size, c.default_window_icon_size * 4));
  gtk_window_set_icon(win_, icon.get());
}

std::expected<void, std::string> GtkWindowImpl::create(WebKitWebContext* ctx, bool automation,
                                                       bool developer_tools, bool exit_after_load,
                                                       WebKitWebView* related) {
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
  // A window the user may not resize is pinned by equal minimum and maximum hints rather than
  // made non-resizable in GTK: GTK sizes a non-resizable window to its content's natural size,
  // and the web view's natural height is its page's height, which follows the last size. Such
  // a window could grow but never shrink back.
  if (rec_.resizable) {
    if (rec_.min_width || rec_.min_height) {
      GdkGeometry g{};
      g.min_width = static_cast<int>(rec_.min_width.value_or(0));
      g.min_height = static_cast<int>(rec_.min_height.value_or(0));
      gtk_window_set_geometry_hints(win_, nullptr, &g, GDK_HINT_MIN_SIZE);
    }
  } else {
    pin_size(w, h);
  }
  if (rec_.center) gtk_window_set_position(win_, GTK_WIN_POS_CENTER);
  if (rec_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(win_));
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(GTK_WIDGET(win_), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(win_), TRUE);
  }
  set_icon();

  // One content manager per view: the IPC script carries this window's label.
  ipc_ = std::make_unique<IpcEndpoint>(app_.ipc(), *this);

  glib::Object<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  // A related view shares its web process (one process for both windows costs far less memory);
  // the content manager, and with it the IPC key and label, stays this view's own.
  if (related)
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                         "user-content-manager", ipc_->content_manager(),
                                         "settings", settings.get(), "is-controlled-by-automation",
                                         automation, nullptr));
  else
    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ipc_->content_manager(),
        "settings", settings.get(), "is-controlled-by-automation", automation, nullptr));
  if (!view_) return std::unexpected("could not create the web view of " + rec_.label);
  if (rec_.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent ev, gpointer) {
                       if (ev == WEBKIT_LOAD_COMMITTED || ev == WEBKIT_LOAD_FINISHED)
                         mark_composited(view);
                     }),
                     nullptr);
    // A compositor may start or stop while the program runs; the view outlives no screen.
    g_signal_connect_object(
        gtk_widget_get_screen(GTK_WIDGET(win_)), "composited-changed",
        G_CALLBACK(+[](GdkScreen*, gpointer view) { mark_composited(WEBKIT_WEB_VIEW(view)); }),
        view_, G_CONNECT_DEFAULT);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(on_key_press), this);
  page_.attach(win_, view_);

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

  if (exit_after_load) {
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer) {
                       if (ev == WEBKIT_LOAD_FINISHED) std::_Exit(0);
                     }),
                     nullptr);
  }
  page_.load();
  if (rec_.visible) {
    gtk_widget_show_all(GTK_WIDGET(win_));
    if (rec_.focus) gtk_window_present(win_);
  } else {
    gtk_widget_realize(GTK_WIDGET(win_));
  }
  return {};
}

// ---- the Window interface --------------------------------------------------------------------

void GtkWindowImpl::show() {
  if (win_) {
    gtk_widget_show_all(GTK_WIDGET(win_));
    gtk_window_present(win_);
  }
}

void GtkWindowImpl::hide() {
  if (win_) gtk_widget_hide(GTK_WIDGET(win_));
}

void GtkWindowImpl::set_focus() {
  if (win_) {
    gtk_window_present_with_time(win_, gtk_get_current_event_time());
    gtk_widget_grab_focus(page_.focus_target());
  }
}

void GtkWindowImpl::unminimize() {
  if (win_) gtk_window_deiconify(win_);
}

void GtkWindowImpl::minimize() {
  if (win_) gtk_window_iconify(win_);
}

void GtkWindowImpl::center() {
  if (!win_) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win_));
  GdkWindow* gdkwin = gtk_widget_get_window(GTK_WIDGET(win_));
  GdkMonitor* mon = gdkwin ? gdk_display_get_monitor_at_window(display, gdkwin)
                           : gdk_display_get_primary_monitor(display);
  if (!mon) mon = gdk_display_get_monitor(display, 0);
  if (!mon) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(mon, &area);
  int w = 0, h = 0;
  gtk_window_get_size(win_, &w, &h);
  gtk_window_move(win_, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
}

void GtkWindowImpl::toggle_maximize() {
  if (!win_) return;
  if (gtk_window_is_maximized(win_))
    gtk_window_unmaximize(win_);
  else
    gtk_window_maximize(win_);
}

bool GtkWindowImpl::is_visible() const { return win_ && gtk_widget_get_visible(GTK_WIDGET(win_)); }
bool GtkWindowImpl::is_maximized() const { return win_ && gtk_window_is_maximized(win_); }
bool GtkWindowImpl::is_focused() const { return win_ && gtk_window_is_active(win_); }

double GtkWindowImpl::scale_factor() const {
  return win_ ? gtk_widget_get_scale_factor(GTK_WIDGET(win_)) : 1.0;
}

Window::Size GtkWindowImpl::inner_size_physical() const {
  if (!win_) return {0, 0};
  int w = 0, h = 0;
  gtk_window_get_size(win_, &w, &h);
  int s = gtk_widget_get_scale_factor(GTK_WIDGET(win_));
  return {w * s, h * s};
}

void GtkWindowImpl::set_size_logical(double width, double height) {
  if (!win_) return;
  int w = static_cast<int>(width + 0.5), h = static_cast<int>(height + 0.5);
  if (!rec_.resizable) pin_size(w, h);
  gtk_window_resize(win_, w, h);
}

void GtkWindowImpl::pin_size(int width, int height) {
  GdkGeometry g{};
  g.min_width = g.max_width = width;
  g.min_height = g.max_height = height;
  gtk_window_set_geometry_hints(win_, nullptr, &g,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void GtkWindowImpl::offer_clipboard_image() {
  if (!view_) return;
  GtkClipboard* clipboard = gtk_widget_get_clipboard(GTK_WIDGET(view_), GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_targets(clipboard, on_clipboard_targets,
                                new ClipboardImageRead{&app_, rec_.label});
}

void GtkWindowImpl::start_dragging() {
  if (!win_) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win_));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  // The page asks asynchronously; a click that is already over must not start a move that
  // would leave the window stuck to the pointer.
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk_get_default_root_window(), pointer, nullptr, nullptr, &mask);
  if (!(mask & GDK_BUTTON1_MASK)) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(win_, 1, x, y, gtk_get_current_event_time());
}

std::string GtkWindowImpl::current_url() const {
  if (!view_) return {};
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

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

void GtkWindowImpl::destroy() {
  if (!win_) return;
  fire(WindowEventKind::Destroyed);
  app_.page_gone(rec_.label);
  page_.detach();
  GtkWidget* w = GTK_WIDGET(win_);
  win_ = nullptr;
  view_ = nullptr;
  gtk_widget_destroy(w);
  app_.forget_window(rec_.label);
}

void GtkWindowImpl::deliver(std::string_view event, std::string_view payload_json) {
  if (page_.running()) deliver_event(view_, current_url(), event, payload_json);
}

// ---- signals ---------------------------------------------------------------------------------

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  guarded([&] { w->request_close(); });
  return TRUE;  // request_close destroyed the window itself when nobody kept it
}

gboolean GtkWindowImpl::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  guarded([&] {
    auto s = w->inner_size_physical();
    if (s.width == w->last_w_ && s.height == w->last_h_) return;
    w->last_w_ = s.width;
    w->last_h_ = s.height;
    w->fire(WindowEventKind::Resized);
    std::string payload =
        "{\"width\":" + std::to_string(s.width) + ",\"height\":" + std::to_string(s.height) + "}";
    w->app_.emit_to(w->label(), w->app_.event_name("window-resized"), payload);
  });
  return FALSE;
}

gboolean GtkWindowImpl::on_key_press(GtkWidget*, GdkEventKey* ev, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  guarded([&] {
    if (is_paste_keys(ev)) w->offer_clipboard_image();
  });
  return FALSE;  // the view pastes as it always does
}

gboolean GtkWindowImpl::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  guarded([&] {
    w->fire(WindowEventKind::Focused);
    w->app_.emit_to(w->label(), w->app_.event_name("window-focus"), "true");
  });
  return FALSE;
}

gboolean GtkWindowImpl::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  guarded([&] {
    w->fire(WindowEventKind::Unfocused);
    w->app_.emit_to(w->label(), w->app_.event_name("window-focus"), "false");
  });
  return FALSE;
}

gboolean GtkWindowImpl::on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  w->iconified_ = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  std::string_view u = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The view never opens a second one. A web link the user clicked (not a script's
    // window.open) goes to the desktop's browser.
    if (webkit_navigation_action_is_user_gesture(action) &&
        webkit_navigation_action_get_navigation_type(action) ==
            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        is_openable_web_link(u)) {
      glib::Error err;
      if (!g_app_info_launch_default_for_uri(uri, nullptr, err.out()))
        log_line("could not open a link in the browser: " + err.message());
    }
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

gboolean GtkWindowImpl::on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time,
                                     gpointer) {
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
  nlohmann::ordered_json paths = nlohmann::ordered_json::array();
  glib::Strv uris(gtk_selection_data_get_uris(data));
  for (gchar** u = uris.get(); u && *u; ++u) {
    glib::Chars path(g_filename_from_uri(*u, nullptr, nullptr));
    if (path) paths.push_back(std::string(path.get()));
  }
  // File names need not be UTF-8; a stray byte becomes U+FFFD rather than breaking the payload.
  std::string payload = nlohmann::ordered_json{{"paths", std::move(paths)}}.dump(
      -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  gtk_drag_finish(ctx, TRUE, FALSE, time);
  w->app_.emit_to(w->label(), w->app_.event_name("drag-drop"), payload);
}

}  // namespace fw::gtk
