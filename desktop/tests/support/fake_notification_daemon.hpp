// A notification service for tests: owns org.freedesktop.Notifications on the session bus over a
// connection of its own (so it can leave the bus like a real daemon), records every Notify and
// reports clicks and closes as the real services do.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace veltora::test {

struct ReceivedNotification {
  std::uint32_t id = 0;
  std::string app_name;
  std::uint32_t replaces_id = 0;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;  // key, label, key, label…
  std::optional<bool> suppress_sound;
  std::optional<std::string> desktop_entry;
  std::int32_t expire_timeout = 0;
};

inline constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
inline constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";

// The bus of this test run, when there is one.
inline std::optional<std::string> session_bus_address() {
  const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!env || !*env) return std::nullopt;
  return std::string(env);
}

// Whether anything on the bus owns or could start a notification service.
inline bool notification_service_reachable() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  bool reachable = false;
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kNotificationsName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  if (owned) {
    gboolean has = FALSE;
    g_variant_get(owned, "(b)", &has);
    reachable = has;
    g_variant_unref(owned);
  }
  GVariant* activatable = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr);
  if (activatable) {
    GVariantIter* names = nullptr;
    const gchar* name = nullptr;
    g_variant_get(activatable, "(as)", &names);
    while (g_variant_iter_loop(names, "&s", &name))
      if (std::string_view(name) == kNotificationsName) reachable = true;
    g_variant_iter_free(names);
    g_variant_unref(activatable);
  }
  g_object_unref(bus);
  return reachable;
}

class FakeNotificationDaemon {
 public:
  // Joins the bus and takes the service name; fails when the name is taken.
  static std::expected<std::unique_ptr<FakeNotificationDaemon>, std::string> start() {
    auto address = session_bus_address();
    if (!address) return std::unexpected("no session bus");
    std::unique_ptr<FakeNotificationDaemon> daemon(new FakeNotificationDaemon());
    if (auto r = daemon->connect(*address); !r) return std::unexpected(r.error());
    return daemon;
  }

  FakeNotificationDaemon(const FakeNotificationDaemon&) = delete;
  FakeNotificationDaemon& operator=(const FakeNotificationDaemon&) = delete;

  ~FakeNotificationDaemon() {
    vanish();
    if (loop_) {
      // Quit from inside the loop: a quit sent before the thread has entered g_main_loop_run
      // would be lost (the run starts by marking the loop running) and the join would wait forever.
      g_main_context_invoke(
          context_,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
      if (thread_.joinable()) thread_.join();
    }
    if (connection_ && registration_)
      g_dbus_connection_unregister_object(connection_, registration_);
    if (connection_) g_object_unref(connection_);
    if (loop_) g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Notify answers with this D-Bus error from now on.
  void refuse_with(std::string message) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(message);
  }

  std::vector<ReceivedNotification> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  // The user clicks the notification: the action, then the close that follows it.
  void click(std::uint32_t id) {
    emit("ActionInvoked", g_variant_new("(us)", id, "default"));
    close(id, 2);
  }

  void invoke_action(std::uint32_t id, const char* action) {
    emit("ActionInvoked", g_variant_new("(us)", id, action));
  }

  // 1 expired, 2 dismissed by the user, 3 closed by a call, 4 undefined.
  void close(std::uint32_t id, std::uint32_t reason) {
    emit("NotificationClosed", g_variant_new("(uu)", id, reason));
  }

  // Leaves the bus as a crashing daemon would: the connection goes, and with it the name.
  void vanish() {
    std::lock_guard lock(mutex_);
    if (connection_ && !g_dbus_connection_is_closed(connection_)) {
      // Signals already sent go out first, as they would from a daemon that exits.
      g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    }
  }

 private:
  FakeNotificationDaemon() : context_(g_main_context_new()) {}

  std::expected<void, std::string> connect(const std::string& address) {
    GError* error = nullptr;
    // Its own connection, so its unique name and its departure are its own.
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) return fail(error);

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (!node) return fail(error);
    static const GDBusInterfaceVTable vtable = {
        &FakeNotificationDaemon::on_method_call, nullptr, nullptr, {}};
    // Method calls are dispatched in the daemon's own context, served by its thread.
    g_main_context_push_thread_default(context_);
    registration_ = g_dbus_connection_register_object(
        connection_, kNotificationsPath, node->interfaces[0], &vtable, this, nullptr, &error);
    g_main_context_pop_thread_default(context_);
    g_dbus_node_info_unref(node);
    if (!registration_) return fail(error);

    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });

    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kNotificationsName, 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) return fail(error);
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result != 1) return std::unexpected("the notification service name is taken");
    return {};
  }

  static std::unexpected<std::string> fail(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return std::unexpected(text);
  }

  void emit(const char* signal, GVariant* params) {
    std::lock_guard lock(mutex_);
    g_dbus_connection_emit_signal(connection_, nullptr, kNotificationsPath, kNotificationsInterface,
                                  signal, params, nullptr);
  }

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* params,
                             GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeNotificationDaemon*>(data);
    std::string_view name = method;
    if (name == "Notify") {
      self->notify(params, invocation);
    } else if (name == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(^as)", const_cast<gchar**>(caps)));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "fake", "veltora tests", "1.0", "1.2"));
    } else if (name == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(params, "(u)", &id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      self->close(id, 3);
    }
  }

  void notify(GVariant* params, GDBusMethodInvocation* invocation) {
    ReceivedNotification n;
    const gchar* app_name = nullptr;
    const gchar* icon = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app_name, &n.replaces_id, &icon, &summary, &body,
                  &actions, &hints, &n.expire_timeout);
    n.app_name = app_name;
    n.summary = summary;
    n.body = body;
    const gchar* action = nullptr;
    while (g_variant_iter_loop(actions, "&s", &action)) n.actions.emplace_back(action);
    g_variant_iter_free(actions);
    gboolean quiet = FALSE;
    if (g_variant_lookup(hints, "suppress-sound", "b", &quiet)) n.suppress_sound = quiet;
    const gchar* entry = nullptr;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) n.desktop_entry = entry;
    g_variant_unref(hints);

    std::lock_guard lock(mutex_);
    if (refusal_) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.Notifications.Error.Refused", refusal_->c_str());
      return;
    }
    n.id = ++last_id_;
    received_.push_back(n);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
  }

  static constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

  GMainContext* context_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::optional<std::string> refusal_;
  std::vector<ReceivedNotification> received_;
  std::uint32_t last_id_ = 0;
};

}  // namespace veltora::test
