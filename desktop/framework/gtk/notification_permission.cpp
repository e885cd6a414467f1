/*
 * Ties web notifications to whether the session bus has a notification service. The two permission
 * handlers query the service afresh each time they run, while the show handler reads the state
 * that NotificationPresence caches. That state starts from one query, then follows the bus name
 * watch, and the callback hears only of real changes. Both the watch and the show handler hold
 * plain pointers to the presence object, so it must stay at one address and outlive the views'
 * signals.
 */
#include "framework/gtk/notification_permission.hpp"

#include <string_view>
#include <utility>

#include "framework/linux/notification_service.hpp"

namespace fw::gtk {
namespace {

constexpr const char* kLocalOrigin = "app://localhost/";
constexpr const char* kService = "org.freedesktop.Notifications";

bool is_local_page(WebKitWebView* view) {
  const gchar* uri = webkit_web_view_get_uri(view);
  return uri && std::string_view(uri).starts_with(kLocalOrigin);
}

void on_initialize_permissions(WebKitWebContext* context, gpointer) {
  // Without a service the page's permission stays "default" and the shell's answer decides.
  if (!notifications::service_reachable()) return;
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(kLocalOrigin);
  GList* allowed = g_list_append(nullptr, origin);
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  // Frees the list nodes only; the origin's own reference is dropped separately below.
  g_list_free(allowed);
  webkit_security_origin_unref(origin);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  // FALSE leaves other kinds of request to WebKit's default handling.
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  if (is_local_page(view) && notifications::service_reachable())
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  const auto* presence = static_cast<const NotificationPresence*>(data);
  if (presence->present()) return FALSE;  // WebKit's own delivery to the service
  // TRUE keeps WebKit from showing it, so the notification is closed here rather than left open.
  webkit_notification_close(notification);
  return TRUE;
}

}  // namespace

NotificationPresence::NotificationPresence(std::function<void(bool)> changed)
    : changed_(std::move(changed)),
      present_(static_cast<bool>(notifications::service_reachable())) {
  watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kService, G_BUS_NAME_WATCHER_FLAGS_NONE,
                            &NotificationPresence::on_appeared, &NotificationPresence::on_vanished,
                            this, nullptr);
}

NotificationPresence::~NotificationPresence() {
  if (watch_) g_bus_unwatch_name(watch_);
}

void NotificationPresence::on_appeared(GDBusConnection*, const gchar*, const gchar*,
                                       gpointer self) {
  static_cast<NotificationPresence*>(self)->update(true);
}

void NotificationPresence::on_vanished(GDBusConnection*, const gchar*, gpointer self) {
  // A service the bus starts on demand still counts.
  static_cast<NotificationPresence*>(self)->update(
      static_cast<bool>(notifications::service_reachable()));
}

void NotificationPresence::update(bool present) {
  // The watch's first report often repeats the state read in the constructor; it stops here.
  if (present == present_) return;
  // Stored before the call, so a callback that reads present() sees the new state.
  present_ = present;
  if (changed_) changed_(present);
}

void show_notifications_while_present(WebKitWebView* view, const NotificationPresence* presence) {
  // The cast only satisfies gpointer; the handler reads the object as const.
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification),
                   const_cast<NotificationPresence*>(presence));
}

void install_notification_permission(WebKitWebContext* context) {
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(on_initialize_permissions), nullptr);
}

void answer_notification_requests(WebKitWebView* view) {
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

}  // namespace fw::gtk
