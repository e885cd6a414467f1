// GTK 3 + WebKitGTK backend: the life of one window's page. The window's view sits in a stack
// beside a native message. When the view's web process ends, the page is let go at once and
// loaded again on the next idle turn; a page that keeps ending gives way to the message, whose
// button loads again the page of every window that stopped.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "framework/page_restarts.hpp"

namespace fw::gtk {

class GtkApp;

class PageLife {
 public:
  // `label`: the window's; `url`: its configured page, relative to the local origin.
  PageLife(GtkApp& app, std::string label, std::string url)
      : app_(app), label_(std::move(label)), url_(std::move(url)) {}
  ~PageLife();
  PageLife(const PageLife&) = delete;
  PageLife& operator=(const PageLife&) = delete;

  // Puts `view` into `win` (the window's only child) and follows the view's pages and its web
  // process from now on.
  void attach(GtkWindow* win, WebKitWebView* view);
  // The window and its view are being destroyed: nothing more is done to them.
  void detach();

  // Loads the window's configured page (not whatever the view showed last).
  void load();
  // False from the end of the view's web process until another page has replaced it.
  bool running() const { return running_; }
  // Whether the window shows that its page stopped instead of the page.
  bool stopped() const;
  // What takes the keyboard focus when the window gets it: the message's button or the view.
  GtkWidget* focus_target() const;
  // The user chose "Load again", in this window or another: the pages of all windows run in one
  // web process, so earlier ends no longer count, and a stopped window loads its page again.
  void load_again();

 private:
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);

  // The view's web process ended: the page is gone; it is loaded again or the window says why
  // it is not.
  void ended(WebKitWebProcessTerminationReason reason);
  void show_stopped();
  GtkWidget* build_stopped_panel();

  GtkApp& app_;
  std::string label_;
  std::string url_;
  GtkStack* stack_ = nullptr;      // owned by the window: the view, or the stopped message
  WebKitWebView* view_ = nullptr;  // owned by stack_
  GtkWidget* stopped_ = nullptr;   // owned by stack_; made when first needed
  GtkWidget* load_again_ = nullptr;
  PageRestarts restarts_;
  guint reload_source_ = 0;
  bool running_ = true;
};

}  // namespace fw::gtk
