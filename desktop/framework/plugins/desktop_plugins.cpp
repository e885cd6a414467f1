/*
 * Builds plugins as tables of command handlers, each of which answers its invocation once through
 * inv.respond, with a value or an error text. The opener also carries a page script that turns
 * certain link clicks into calls of its own opener.open_url command, so those clicks pass the same
 * scope check as a direct call. The handlers keep no state between calls: the notification answers
 * are worked out anew each time.
 */
#include "framework/plugins/desktop_plugins.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "framework/acl.hpp"
#include "framework/linux/glib_ptr.hpp"
#include "framework/linux/notification_service.hpp"

namespace fw {
namespace {

using json = nlohmann::json;

std::expected<std::string, std::string> text_arg(const Invocation& inv, const char* key) {
  json args = json::parse(inv.args_json, nullptr, false);
  // Malformed JSON parses to a discarded value, which is not an object, so it gets the same
  // refusal as a missing or non-string argument.
  if (!args.is_object() || !args.contains(key) || !args[key].is_string())
    return std::unexpected(inv.command + ": the argument `" + key + "` must be a string");
  return args[key].get<std::string>();
}

}  // namespace

std::string link_interception_script() {
  // A plain click on an ordinary link is left alone. A Ctrl-click on an https link is cancelled
  // and sent to the command, and so is a plain click on a "_blank" mailto link, while a user's
  // plain click on a "_blank" https link stays with the view. The script does nothing when the
  // page has no IPC object, and a refused or failed call is dropped silently.
  return R"JS((() => {
  const ipc = window.__VELTORA_IPC__;
  if (!ipc) return;
  const schemes = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  // Bubble phase: the page's own handlers run first and may cancel the click.
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const start = event.target instanceof Element ? event.target : null;
    const link = start && start.closest('a[href], area[href]');
    if (!link) return;
    const newWindow = (link.getAttribute('target') || '') === '_blank';
    if (!newWindow && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch (_) { return; }
    if (!schemes.has(url.protocol)) return;
    // A user's own click on a new-window web link is left to the view, which hands it to the
    // browser; open_url keeps its scope for everything else.
    const web = url.protocol === 'http:' || url.protocol === 'https:';
    if (newWindow && web && event.isTrusted && !event.ctrlKey && !event.shiftKey) return;
    event.preventDefault();
    ipc.invoke('opener.open_url', { url: url.href }).catch(() => {});
  });
})();
)JS";
}

Plugin make_opener_plugin() {
  Plugin p{"opener", nullptr, {}, {link_interception_script()}};
  p.commands["opener.open_url"] = [](App&, Invocation& inv) {
    auto url = text_arg(inv, "url");
    if (!url) return inv.respond(std::unexpected(url.error()));
    // Must stand before the launch: a URL outside the invocation's scopes never reaches the
    // desktop's handler.
    if (auto allowed = check_open_url_scope(inv.scopes, *url); !allowed)
      return inv.respond(std::unexpected(allowed.error()));
    glib::Error err;
    if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, err.out()))
      return inv.respond(std::unexpected("Could not open " + *url + ": " + err.message()));
    inv.respond(Answer{});
  };
  return p;
}

Plugin make_clipboard_plugin() {
  Plugin p{"clipboard", nullptr, {}, {}};
  p.commands["clipboard.write_text"] = [](App&, Invocation& inv) {
    auto text = text_arg(inv, "text");
    if (!text) return inv.respond(std::unexpected(text.error()));
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // GTK makes its own copy, so the text may end with this handler. The length is passed, so GTK
    // does not look for a terminating NUL.
    gtk_clipboard_set_text(clipboard, text->data(), static_cast<gint>(text->size()));
    // Asks the desktop's clipboard manager to keep the text, which would otherwise be lost when
    // the program exits.
    gtk_clipboard_store(clipboard);
    inv.respond(Answer{});
  };
  return p;
}

Plugin make_notification_plugin() {
  Plugin p{"notification", nullptr, {}, {}};
  // Granted exactly when a notification service can be reached; without one the check itself
  // fails with the cause, so the page can say why rather than report a refusal.
  p.commands["notification.is_permission_granted"] = [](App&, Invocation& inv) {
    auto reachable = notifications::service_reachable();
    if (!reachable) return inv.respond(std::unexpected(reachable.error()));
    inv.respond(Answer::from_json("true"));
  };
  p.commands["notification.request_permission"] = [](App&, Invocation& inv) {
    // The escaped quotes make the answer a JSON string. An unreachable service is an answer here,
    // not an error as in the check above.
    inv.respond(Answer::from_json(notifications::service_reachable() ? "\"granted\"" : "\"denied\""));
  };
  p.commands["notification.permission_state"] = [](App&, Invocation& inv) {
    // Differs from the request only without a service: the state is then "prompt" rather than
    // "denied".
    inv.respond(Answer::from_json(notifications::service_reachable() ? "\"granted\"" : "\"prompt\""));
  };
  return p;
}

}  // namespace fw
