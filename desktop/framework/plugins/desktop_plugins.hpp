// Small framework plugins over desktop facilities: opening URLs in the user's browser, the
// clipboard and the notification permission.
#pragma once

#include <string>

#include "framework/app.hpp"

namespace fw {

// "opener.open_url" {url}: opens a URL admitted by the URL-opening scope with the desktop's
// default handler. Also adds the page script that hands link clicks meant for a new window to
// the opener instead of navigating.
Plugin make_opener_plugin();

// The page script of the opener: a click that no page handler cancelled, with the primary button
// and without Meta or Alt, on a link whose target is "_blank" (or any link while Ctrl or Shift is
// held) and whose scheme is http, https, mailto or tel.
std::string link_interception_script();

// "clipboard.write_text" {text}.
Plugin make_clipboard_plugin();

// "notification.is_permission_granted" and friends: granted while a notification service is
// reachable; without one the check fails with the cause.
Plugin make_notification_plugin();

}  // namespace fw
