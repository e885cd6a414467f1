// The web view's notification permission for the program's own pages: granted exactly when a
// notification service is reachable, so the page's Notification.permission and the shell's
// "is permission granted" tell the same story, also when the service leaves or comes back
// while the program runs.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace fw::gtk {

// Grants the local origin up front whenever a web process starts and a service is reachable.
void install_notification_permission(WebKitWebContext* context);

// Answers the view's notification permission requests (other requests keep WebKit's default).
void answer_notification_requests(WebKitWebView* view);

// Follows org.freedesktop.Notifications on the session bus: present while it has an owner or the
// bus can start it. Reports each change on the UI thread; stops when dropped.
class NotificationPresence {
 public:
  explicit NotificationPresence(std::function<void(bool present)> changed);
  ~NotificationPresence();
  NotificationPresence(const NotificationPresence&) = delete;
  NotificationPresence& operator=(const NotificationPresence&) = delete;

  bool present() const { return present_; }

 private:
  static void on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_vanished(GDBusConnection*, const gchar*, gpointer self);
  void update(bool present);

  std::function<void(bool)> changed_;
  bool present_;
  guint watch_ = 0;
};

// Shows the view's web notifications only while `presence` says a service is there; without one a
// notification is closed at once, so nothing claims to be on screen. `presence` outlives the view.
void show_notifications_while_present(WebKitWebView* view, const NotificationPresence* presence);

}  // namespace fw::gtk
