// GTK 3 + WebKitGTK backend: one window with its web view. The view loads its page from the local
// origin, keeps top-level navigation there, takes file drops itself and reports window events
// to the application's hooks and to its page. What happens when the page's web process ends is
// the page's life (page_life.hpp).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/gtk/ipc_channel.hpp"
#include "framework/gtk/page_life.hpp"

namespace fw::gtk {

class GtkApp;

// Whether a link the user clicked to open in a new window may go to the desktop's browser: an
// absolute http(s) URL with a host and without user information.
bool is_openable_web_link(std::string_view url);

class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(GtkApp& app, WindowRecord rec)
      : app_(app), rec_(std::move(rec)), page_(app, rec_.label, rec_.url) {}
  ~GtkWindowImpl() override;

  // Creates the window and its view and starts loading the page. `exit_after_load`: end the
  // process once the page has loaded (start-up benchmarks). `related`: a view of this context
  // whose web process the new view shares (null: a process of its own).
  std::expected<void, std::string> create(WebKitWebContext* ctx, bool automation,
                                          bool developer_tools, bool exit_after_load,
                                          WebKitWebView* related = nullptr);

  const std::string& label() const override { return rec_.label; }
  void show() override;
  void hide() override;
  void set_focus() override;
  void unminimize() override;
  void minimize() override;
  void center() override;
  void toggle_maximize() override;
  bool is_visible() const override;
  bool is_minimized() const override { return win_ && iconified_; }
  bool is_maximized() const override;
  bool is_focused() const override;
  void request_close() override;
  void destroy() override;
  double scale_factor() const override;
  Size inner_size_physical() const override;
  void set_size_logical(double width, double height) override;
  void start_dragging() override;
  std::string current_url() const override;

  WebKitWebView* view() const { return view_; }
  IpcEndpoint* ipc_endpoint() const { return ipc_.get(); }
  GtkWindow* gtk_window() const { return win_; }

  // Delivers one event to the window's page. Nothing is delivered between the end of the view's
  // web process and the next page: the event would wait for a page that never asked for it.
  void deliver(std::string_view event, std::string_view payload_json);
  // Whether the window shows that its page stopped instead of the page.
  bool page_stopped() const { return page_.stopped(); }
  PageLife& page() { return page_; }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint,
                           gpointer self);

  void fire(WindowEventKind kind, bool* prevented = nullptr);
  void set_icon();
  // Fixes the size of a window the user may not resize (logical pixels).
  void pin_size(int width, int height);
  // After the user's paste keys: hands an image on the clipboard to this window's page.
  void offer_clipboard_image();

  GtkApp& app_;
  WindowRecord rec_;
  GtkWindow* win_ = nullptr;       // destroyed explicitly: the toplevel owns itself
  WebKitWebView* view_ = nullptr;  // owned by win_, through the page's stack
  std::unique_ptr<IpcEndpoint> ipc_;
  PageLife page_;
  bool iconified_ = false;
  int last_w_ = -1, last_h_ = -1;
};

}  // namespace fw::gtk
