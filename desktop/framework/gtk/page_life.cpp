#include "framework/gtk/page_life.hpp"

#include <utility>

#include "framework/assets.hpp"
#include "framework/gtk/app.hpp"
#include "framework/linux/glib_ptr.hpp"
#include "framework/log.hpp"

namespace fw::gtk {

namespace {

// Why a view's web process ended, as the log line says it.
const char* ended_because(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded the memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended by the program";
  }
  return "ended";
}

// The message a window shows instead of a page that keeps ending. It is drawn by GTK, not by the
// page's engine, which is what keeps failing; the window may have no frame, so the message says
// everything itself, moves the window when dragged and offers to close it.
constexpr const char* kStoppedHeading = "This window stopped working";
constexpr const char* kStoppedText =
    "Its page closed unexpectedly several times in a short while, so %s stopped reloading it.";
constexpr const char* kLoadAgain = "Load again";
constexpr const char* kCloseStopped = "Close";

// Opaque, since a transparent window draws nothing behind it.
constexpr const char* kStoppedStyle =
    ".stopped-page { background-color: @theme_bg_color; color: @theme_fg_color; }";

}  // namespace

PageLife::~PageLife() { detach(); }

void PageLife::attach(GtkWindow* win, WebKitWebView* view) {
  view_ = view;
  // Bytes and transfers of the page that asked go with that page once another document has
  // replaced it. Not when a load starts: a load that never commits (a download, a failed or
  // stopped navigation) leaves the page where it was, still reading.
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
  stack_ = GTK_STACK(gtk_stack_new());
  // Each child takes the window's size; neither makes the window grow to fit the other.
  gtk_stack_set_homogeneous(stack_, FALSE);
  gtk_stack_add_named(stack_, GTK_WIDGET(view_), "page");
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(stack_));
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(stack_));
}

void PageLife::detach() {
  if (reload_source_) g_source_remove(std::exchange(reload_source_, 0));
  stack_ = nullptr;
  view_ = nullptr;
  stopped_ = load_again_ = nullptr;
}

void PageLife::load() {
  if (!view_) return;
  std::string url = std::string(kLocalOrigin) + "/" + url_;
  webkit_web_view_load_uri(view_, url.c_str());
}

bool PageLife::stopped() const {
  return stack_ && stopped_ && gtk_stack_get_visible_child(stack_) == stopped_;
}

GtkWidget* PageLife::focus_target() const { return stopped() ? load_again_ : GTK_WIDGET(view_); }

void PageLife::ended(WebKitWebProcessTerminationReason reason) {
  running_ = false;
  // At once: what the page asked and is still waiting for stops, and nothing of it reaches the
  // page that comes next.
  app_.page_gone(label_);
  const std::string what =
      "window \"" + label_ + "\": the page's web process " + ended_because(reason);
  if (!restarts_.ended()) {
    log_line(what + ", " + std::to_string(restarts_.recent()) + " times within " +
             std::to_string(PageRestarts::kWithin.count()) +
             " s; the page is not loaded again until the user asks");
    show_stopped();
    return;
  }
  log_line(what + "; loading the page again");
  // Not from inside the engine's own report of the end.
  if (reload_source_) return;
  reload_source_ = g_idle_add(
      [](gpointer self) -> gboolean {
        auto* life = static_cast<PageLife*>(self);
        life->reload_source_ = 0;
        guarded([&] { life->load(); });
        return G_SOURCE_REMOVE;
      },
      this);
}

void PageLife::load_again() {
  if (!view_) return;
  restarts_.reset();
  // A window still showing its page (it ended fewer times, or is being reloaded) keeps it; a
  // stopped one, shown or hidden, loads at once, so it never shows the message again to a user
  // who has already chosen to load.
  if (!stopped()) return;
  const bool had_focus = gtk_widget_has_focus(load_again_);
  gtk_stack_set_visible_child(stack_, GTK_WIDGET(view_));
  if (had_focus) gtk_widget_grab_focus(GTK_WIDGET(view_));
  load();
}

void PageLife::show_stopped() {
  if (!stack_) return;
  if (!stopped_) {
    stopped_ = build_stopped_panel();
    gtk_stack_add_named(stack_, stopped_, "stopped");
  }
  gtk_widget_show_all(stopped_);
  gtk_stack_set_visible_child(stack_, stopped_);
  gtk_widget_grab_focus(load_again_);
}

GtkWidget* PageLife::build_stopped_panel() {
  GtkWidget* panel = gtk_event_box_new();
  GtkStyleContext* style = gtk_widget_get_style_context(panel);
  gtk_style_context_add_class(style, "stopped-page");
  glib::Object<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), kStoppedStyle, -1, nullptr);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // A window without a frame moves by its content; the message is all the content there is.
  g_signal_connect(panel, "button-press-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* ev, gpointer) -> gboolean {
                     if (ev->button != 1 || ev->type != GDK_BUTTON_PRESS) return FALSE;
                     GtkWidget* top = gtk_widget_get_toplevel(widget);
                     if (!GTK_IS_WINDOW(top)) return FALSE;
                     gtk_window_begin_move_drag(GTK_WINDOW(top), 1, static_cast<int>(ev->x_root),
                                                static_cast<int>(ev->y_root), ev->time);
                     return TRUE;
                   }),
                   nullptr);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(column, 16);
  gtk_widget_set_margin_end(column, 16);
  gtk_widget_set_margin_top(column, 10);
  gtk_widget_set_margin_bottom(column, 10);
  gtk_container_add(GTK_CONTAINER(panel), column);

  auto add_label = [&](const std::string& text, bool heading) {
    GtkWidget* label = gtk_label_new(nullptr);
    if (heading) {
      glib::Chars markup(
          g_markup_printf_escaped("<span weight='bold' size='large'>%s</span>", text.c_str()));
      gtk_label_set_markup(GTK_LABEL(label), markup.get());
    } else {
      gtk_label_set_text(GTK_LABEL(label), text.c_str());
    }
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_label_set_selectable(GTK_LABEL(label), FALSE);
    gtk_box_pack_start(GTK_BOX(column), label, FALSE, FALSE, 0);
  };
  add_label(kStoppedHeading, true);
  glib::Chars text(g_strdup_printf(kStoppedText, app_.context().product_name.c_str()));
  add_label(text.get(), false);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_top(buttons, 4);
  load_again_ = gtk_button_new_with_label(kLoadAgain);
  gtk_style_context_add_class(gtk_widget_get_style_context(load_again_), "suggested-action");
  // For every window, not this one only: one web process runs all their pages, so the user's
  // choice answers for all of them, and a window the user never saw stop must not ask again.
  g_signal_connect(load_again_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     auto* life = static_cast<PageLife*>(self);
                     guarded([&] { life->app_.load_pages_again(); });
                   }),
                   this);
  GtkWidget* close = gtk_button_new_with_label(kCloseStopped);
  // Hidden, as the page's own close does: closing the quick-add window for good would take quick
  // add away until the next start.
  g_signal_connect(close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     auto* life = static_cast<PageLife*>(self);
                     guarded([&] {
                       if (Window* w = life->app_.window(life->label_)) w->hide();
                     });
                   }),
                   this);
  gtk_box_pack_start(GTK_BOX(buttons), load_again_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), close, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), buttons, FALSE, FALSE, 0);
  return panel;
}

// ---- signals ---------------------------------------------------------------------------------

void PageLife::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                             gpointer self) {
  auto* life = static_cast<PageLife*>(self);
  guarded([&] { life->ended(reason); });
}

void PageLife::on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer self) {
  auto* life = static_cast<PageLife*>(self);
  if (ev != WEBKIT_LOAD_COMMITTED) return;
  guarded([&] {
    life->app_.page_gone(life->label_);
    life->running_ = true;
  });
}

}  // namespace fw::gtk
