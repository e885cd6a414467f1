// GTK 3 + WebKitGTK backend: the page-to-shell command channel. One channel per application holds
// the per-launch key and the router; each window gets an endpoint whose content manager carries
// the document-start IPC script (key and window label) and the plugins' page scripts, and whose
// message handler checks, routes and answers the page's invocations. Events to pages leave here
// too.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/gtk/one_time_bodies.hpp"
#include "framework/ipc.hpp"
#include "framework/linux/glib_ptr.hpp"

namespace fw::gtk {

class IpcChannel {
 public:
  // `app` outlives the channel; the access table is the context's.
  IpcChannel(App& app, const AccessTable& access, CommandHandler app_handler);

  // Framework commands and page scripts of the plugins; added before any window exists.
  void add_plugin(const Plugin& plugin);

  App& app() const { return app_; }
  const Router& router() const { return router_; }
  const std::string& key() const { return key_; }
  const std::vector<std::string>& page_scripts() const { return page_scripts_; }
  // Raw-byte answers waiting for their window to read them.
  OneTimeBodies& bodies() { return bodies_; }
  // Whether a notification service is there, as pages that start now are told.
  bool notifications_present() const { return notifications_present_; }
  void set_notifications_present(bool present) { notifications_present_ = present; }

 private:
  App& app_;
  OneTimeBodies bodies_;
  Router router_;
  std::string key_;  // this launch's key: only the IPC script of local pages knows it
  std::vector<std::string> page_scripts_;
  bool notifications_present_ = true;
};

// One window's end of the channel: owns the content manager of the window's view and stops
// listening to it when dropped.
class IpcEndpoint {
 public:
  // `channel` and `window` outlive the endpoint.
  IpcEndpoint(IpcChannel& channel, Window& window);
  ~IpcEndpoint();
  IpcEndpoint(const IpcEndpoint&) = delete;
  IpcEndpoint& operator=(const IpcEndpoint&) = delete;

  WebKitUserContentManager* content_manager() const { return content_manager_.get(); }
  // Pages that start from now on learn the channel's current notification presence.
  void refresh_notification_presence();
  // The window's page went (another document, its web process ended, the window closed): what
  // it asked and has not been answered yet is answered nowhere, and its bytes are not kept.
  void page_went() { ++*page_; }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);

  IpcChannel& channel_;
  Window& window_;
  // Counts the window's pages; a reply remembers the page that asked. Shared with the replies
  // still waiting, which may outlive the endpoint.
  std::shared_ptr<std::uint64_t> page_ = std::make_shared<std::uint64_t>(0);
  glib::Object<WebKitUserContentManager> content_manager_;
  glib::Owned<WebKitUserScript, webkit_user_script_unref> presence_script_;
  gulong handler_ = 0;
};

// Reads and checks one message the page posted ({key, cmd, args}, the arguments as JSON text):
// the checks of check_ipc_envelope, with an argument text past limits::kMaxArgumentBytes refused
// from its length before any of it is copied.
std::expected<IpcMessage, std::string> read_message(JSCValue* value, std::string_view key);

// Delivers one event to the subscribers of the page in `view` when that page is local. The name
// and the JSON text travel as arguments of a function call, never spliced into script text.
void deliver_event(WebKitWebView* view, std::string_view page_url, std::string_view event,
                   std::string_view payload_json);

}  // namespace fw::gtk
