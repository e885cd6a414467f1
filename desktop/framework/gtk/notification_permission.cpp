#include "framework/gtk/notification_permission.hpp"

#include <string_view>

#include "framework/linux/notification_service.hpp"

namespace fw::gtk {
namespace {

constexpr const char* kLocalOrigin = "app://localhost/";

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
  g_list_free(allowed);
  webkit_security_origin_unref(origin);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  if (is_local_page(view) && notifications::service_reachable())
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

void install_notification_permission(WebKitWebContext* context) {
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(on_initialize_permissions), nullptr);
}

void answer_notification_requests(WebKitWebView* view) {
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

}  // namespace fw::gtk
