/*
 * Asks the session bus daemon whether a notification could be delivered, without sending one.
 * service_reachable() connects, checks whether the service's name has an owner, and only when it
 * has none looks through the names the bus can start on demand. Both questions go through
 * call_bus(), which blocks for at most 2000 ms each time, so a caller can wait about 4 seconds
 * besides connecting.
 */
#include "framework/linux/notification_service.hpp"

#include <gio/gio.h>

#include "framework/linux/glib_ptr.hpp"

namespace fw::notifications {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr int kBusCallTimeoutMs = 2000;

// The call consumes a floating `args`; an answer of a type other than `reply` comes back as null
// with `error` set.
glib::Variant call_bus(GDBusConnection* bus, const char* method, GVariant* args,
                       const GVariantType* reply, glib::Error& error) {
  return glib::Variant(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
      reply, G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, error.out()));
}

std::string message_of(const glib::Error& error) {
  return error ? std::string(error->message) : std::string("unknown error");
}

}  // namespace

std::expected<void, std::string> service_reachable() {
  glib::Error error;
  glib::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return std::unexpected("Could not reach the notification service: " + message_of(error));

  glib::Variant owned = call_bus(bus.get(), "NameHasOwner", g_variant_new("(s)", kService),
                                 G_VARIANT_TYPE("(b)"), error);
  if (!owned) return std::unexpected("Could not reach the notification service: " + message_of(error));
  gboolean has_owner = FALSE;
  g_variant_get(owned.get(), "(b)", &has_owner);
  if (has_owner) return {};

  // A failed listing ends in the same refusal as a list without the name.
  glib::Variant names =
      call_bus(bus.get(), "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), error);
  if (names) {
    GVariantIter* iter = nullptr;
    g_variant_get(names.get(), "(as)", &iter);
    const gchar* name = nullptr;
    bool activatable = false;
    while (g_variant_iter_loop(iter, "&s", &name))
      if (g_strcmp0(name, kService) == 0) activatable = true;
    g_variant_iter_free(iter);
    if (activatable) return {};
  }
  return std::unexpected(
      "No notification service is running on this desktop (org.freedesktop.Notifications)");
}

}  // namespace fw::notifications
