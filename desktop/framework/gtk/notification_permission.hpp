// The web view's notification permission for the program's own pages: granted exactly when a
// notification service is reachable, so the page's Notification.permission and the shell's
// "is permission granted" tell the same story.
#pragma once

#include <webkit2/webkit2.h>

namespace fw::gtk {

// Grants the local origin up front whenever a web process starts and a service is reachable.
void install_notification_permission(WebKitWebContext* context);

// Answers the view's notification permission requests (other requests keep WebKit's default).
void answer_notification_requests(WebKitWebView* view);

}  // namespace fw::gtk
