/*
 * Shows a desktop notification over D-Bus and lets a caller block until it is activated, closed or
 * left behind by its service. show() subscribes to three signals in a Watch's private main
 * context, sends Notify, then stores the reply's id and sender in the Watch and returns it inside
 * a ShownNotification. wait_first_outcome() iterates that context, where static callbacks match
 * signals against the stored values and record one result. The id and sender must be stored before
 * anyone waits.
 */
#include "framework/linux/notifications.hpp"

#include <gio/gio.h>

#include <optional>
#include <utility>

#include "framework/linux/glib_ptr.hpp"

namespace fw::notifications {
namespace {

constexpr const char* kServiceName = "org.freedesktop.Notifications";
constexpr const char* kServicePath = "/org/freedesktop/Notifications";
constexpr const char* kServiceInterface = "org.freedesktop.Notifications";
// Notify is quick; the bound only keeps a stuck service from freezing the caller's thread.
constexpr int kNotifyTimeoutMs = 5000;

// Needs a non-null error and edits its message in place: the "GDBus.Error:" prefix with the remote
// error's name is cut, so that people read only the service's own text.
std::string message_of(GError* error) {
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message;
}

// GVariant strings must be UTF-8; the page's texts always are, but a stray byte must not abort.
std::string valid_utf8(const std::string& text) {
  glib::Chars valid(g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size())));
  return valid.get();
}

// The codes are those of the NotificationClosed signal in the desktop notification specification;
// 4, like any other number, gives kOther.
CloseReason close_reason(guint32 code) {
  switch (code) {
    case 1:
      return CloseReason::kExpired;
    case 2:
      return CloseReason::kDismissedByUser;
    case 3:
      return CloseReason::kClosedByCall;
    default:
      return CloseReason::kOther;
  }
}

}  // namespace

// Everything here is touched only by the thread that iterates `context`: the signal callbacks
// are dispatched there, and the creating thread hands the watch over before anyone iterates.
struct ShownNotification::Watch {
  glib::MainContext owned_context{g_main_context_new()};
  GMainContext* context = owned_context.get();
  glib::Object<GDBusConnection> connection;
  std::uint32_t id = 0;
  std::string service;  // the unique bus name of the service that showed the notification
  std::optional<Outcome> outcome;
  std::optional<std::string> failure;
  guint subscriptions[3] = {};
  int subscribed = 0;
  // Counts on_released() calls; the destructor blocks until it equals `subscribed`, so after
  // show() it waits for 3.
  int released = 0;

  Watch() = default;
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  ~Watch() {
    if (connection) {
      for (guint sub : subscriptions)
        if (sub) g_dbus_connection_signal_unsubscribe(connection.get(), sub);
      // GDBus releases each subscription on an idle of `context`; wait for that so no queued
      // callback can reach this watch after it is gone.
      while (released < subscribed) g_main_context_iteration(context, TRUE);
    }
  }

  // The first result wins: once an action has set `outcome`, a NotificationClosed that follows it
  // is ignored.
  bool settled() const { return outcome.has_value() || failure.has_value(); }

  // Signals may be queued before Notify answered; they are only dispatched once `id` is known.
  bool ours(const gchar* sender, guint32 notification_id) const {
    // The id alone is not enough: the action and close subscriptions accept any sender, and
    // another one may use the same number.
    return !settled() && notification_id == id && sender && service == sender;
  }

  static void on_action_invoked(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                const gchar*, GVariant* params, gpointer data) {
    auto* self = static_cast<Watch*>(data);
    // g_variant_get() needs a matching type, and any bus peer can emit a signal of this name, so
    // other shapes are dropped.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
    guint32 notification_id = 0;
    const gchar* action = nullptr;
    g_variant_get(params, "(u&s)", &notification_id, &action);
    if (self->ours(sender, notification_id)) self->outcome = Activated{action};
  }

  static void on_closed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar*, GVariant* params, gpointer data) {
    auto* self = static_cast<Watch*>(data);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
    guint32 notification_id = 0;
    guint32 reason = 0;
    g_variant_get(params, "(uu)", &notification_id, &reason);
    if (self->ours(sender, notification_id)) self->outcome = Closed{close_reason(reason)};
  }

  static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant* params, gpointer data) {
    auto* self = static_cast<Watch*>(data);
    if (self->settled() || self->service.empty()) return;
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) return;
    const gchar* name = nullptr;
    const gchar* old_owner = nullptr;
    const gchar* new_owner = nullptr;
    g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
    // The subscription fixes arg0 to the well-known name, so the owners are unique names. If :1.40
    // showed the notification, a change from :1.40 to :1.52 is a failure, because signals from the
    // new owner would not pass ours(); a change from :1.52 to :1.60 is ignored.
    if (self->service == old_owner && self->service != new_owner)
      self->failure = "the notification service left the session bus";
  }

  static void on_released(gpointer data) { ++static_cast<Watch*>(data)->released; }

  void subscribe(const char* sender, const char* interface, const char* member, const char* path,
                 const char* arg0, GDBusSignalCallback callback) {
    // GDBus dispatches to the context that is the thread default during this call, so the caller
    // must have pushed the watch's own. It also keeps `this` as a raw pointer, so the Watch must
    // stay at one address.
    subscriptions[subscribed++] =
        g_dbus_connection_signal_subscribe(connection.get(), sender, interface, member, path, arg0,
                                           G_DBUS_SIGNAL_FLAGS_NONE, callback, this, on_released);
  }
};

ShownNotification::ShownNotification(std::unique_ptr<Watch> watch) : watch_(std::move(watch)) {}
// Moving hands over only the pointer, so the Watch keeps the address its callbacks hold. The
// moved-from object has no watch: id() gives 0 and waiting gives an error.
ShownNotification::ShownNotification(ShownNotification&&) noexcept = default;
ShownNotification& ShownNotification::operator=(ShownNotification&&) noexcept = default;
ShownNotification::~ShownNotification() = default;

std::uint32_t ShownNotification::id() const { return watch_ ? watch_->id : 0; }

// Blocks the calling thread with no time limit, sleeping until the context has something to
// dispatch. The result stays stored, so a second call returns the same answer at once.
std::expected<Outcome, std::string> ShownNotification::wait_first_outcome() {
  if (!watch_) return std::unexpected("the notification is no longer watched");
  while (!watch_->settled()) g_main_context_iteration(watch_->context, TRUE);
  if (watch_->outcome) return *watch_->outcome;
  return std::unexpected(*watch_->failure);
}

std::expected<ShownNotification, std::string> show(const Notification& notification) {
  glib::Error error;
  glib::Object<GDBusConnection> bus_ref(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus_ref)
    return std::unexpected("Could not reach the notification service: " + message_of(error.get()));

  auto watch = std::make_unique<ShownNotification::Watch>();
  GDBusConnection* bus = bus_ref.get();
  watch->connection = std::move(bus_ref);

  // Subscribe before Notify, in the watch's own context: the match rules reach the bus before the
  // call, so no outcome and no departure of the service can slip past, and everything queues
  // until the watch thread iterates.
  g_main_context_push_thread_default(watch->context);
  // No sender is given because the unique name to compare with is known only from Notify's reply;
  // ours() filters later.
  watch->subscribe(nullptr, kServiceInterface, "ActionInvoked", kServicePath, nullptr,
                   &ShownNotification::Watch::on_action_invoked);
  watch->subscribe(nullptr, kServiceInterface, "NotificationClosed", kServicePath, nullptr,
                   &ShownNotification::Watch::on_closed);
  watch->subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                   "/org/freedesktop/DBus", kServiceName,
                   &ShownNotification::Watch::on_owner_changed);
  g_main_context_pop_thread_default(watch->context);

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The array alternates action id and label, so these two strings make one action, whose id
  // ActionInvoked reports back.
  g_variant_builder_add(&actions, "s", std::string(kDefaultAction).c_str());
  g_variant_builder_add(&actions, "s", "Open");

  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (notification.suppress_sound)
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  if (!notification.desktop_entry.empty())
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(valid_utf8(notification.desktop_entry).c_str()));

  // Sent as a message because the reply message carries the sender's unique name, which the watch
  // needs; g_dbus_connection_call_sync() would return only the body.
  glib::Object<GDBusMessage> call(
      g_dbus_message_new_method_call(kServiceName, kServicePath, kServiceInterface, "Notify"));
  g_dbus_message_set_body(
      call.get(),
      g_variant_new("(susssasa{sv}i)", valid_utf8(notification.app_name).c_str(), 0u, "",
                    valid_utf8(notification.summary).c_str(), valid_utf8(notification.body).c_str(),
                    &actions, &hints, notification.expire_timeout_ms));

  glib::Object<GDBusMessage> reply(g_dbus_connection_send_message_with_reply_sync(
      bus, call.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, kNotifyTimeoutMs, nullptr, nullptr,
      error.out()));
  // A D-Bus error answer also arrives as a reply, so it is turned into `error` here. `reply` is
  // tested first because out() would otherwise clear the error of a failed send.
  if (reply && g_dbus_message_to_gerror(reply.get(), error.out())) reply.reset();
  if (!reply) return std::unexpected("Could not show the notification: " + message_of(error.get()));
  GVariant* body = g_dbus_message_get_body(reply.get());
  const gchar* sender = g_dbus_message_get_sender(reply.get());
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)")) || !sender)
    return std::unexpected(
        "Could not show the notification: the notification service gave an unexpected answer");
  guint32 id = 0;
  g_variant_get(body, "(u)", &id);
  watch->id = id;
  watch->service = sender;
  return ShownNotification(std::move(watch));
}

}  // namespace fw::notifications
