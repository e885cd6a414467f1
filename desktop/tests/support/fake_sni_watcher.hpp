// A stand-in tray host for tests: owns org.kde.StatusNotifierWatcher on its own connection to the
// session bus, records the items that register, forgets those whose bus name goes away, and
// talks to items the way a panel does (properties, Activate, the dbusmenu layout and clicks).
//
// Everything is asynchronous on the default main context: an item exported in the same process
// answers only while that context runs, so every call here spins it until the answer is in.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veltora::testing {

// Runs the default main context until `done` holds or `timeout` passes; true when it held.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so one that already holds, or comes true in the last
  // iteration, counts as success even when the time is up.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    // The iteration does not block, because a blocking one could sleep past the deadline when no
    // source fires. The 2 ms pause is taken only when nothing was dispatched, so a burst of
    // traffic is handled without delay.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

// Runs the default main context for about `period` (lets pending traffic settle).
inline void spin_for(std::chrono::milliseconds period) {
  // The condition never holds, so the spin ends only by its timeout and its false result carries
  // no meaning here.
  spin_until([] { return false; }, period);
}

// The D-Bus callbacks receive `this` as their user data, so the object must stay at one address,
// and copying is deleted. They run on the thread that spins the main context, which is why the
// members need no lock.
class FakeSniWatcher {
 public:
  struct Item {
    std::string service;  // as registered: a bus name or an object path
    std::string bus_name;
    std::string path;
  };
  struct MenuEntry {
    int id = 0;
    std::string label;
    bool enabled = true;
    bool visible = true;
  };
  struct Signal {
    std::string sender, member;
  };

  // Connects to the session bus and starts owning the watcher name; check owned().
  FakeSniWatcher() {
    GError* err = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (address) {
      // A private connection rather than the shared one of g_bus_get: the destructor can close it
      // without cutting off other code in the process, and its unique name differs from that of an
      // item exported by the same test.
      conn_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &err);
      g_free(address);
    }
    // After this early return conn_ is null, owned() stays false and error() says why. The
    // destructor then has nothing to undo.
    if (!conn_) {
      error_ = err ? err->message : "no session bus";
      if (err) g_error_free(err);
      return;
    }
    static const char* xml = R"xml(<node>
      <interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem">
          <arg name="service" type="s" direction="in"/>
        </method>
        <method name="RegisterStatusNotifierHost">
          <arg name="service" type="s" direction="in"/>
        </method>
        <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
        <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
        <property name="ProtocolVersion" type="i" access="read"/>
        <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
        <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
        <signal name="StatusNotifierHostRegistered"/>
      </interface></node>)xml";
    node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        &FakeSniWatcher::on_method, &FakeSniWatcher::on_property, nullptr, {}};
    // The object and both subscriptions are set up before the name is requested. An item may
    // register as soon as it sees the name appear, and must then find the object there.
    object_id_ = g_dbus_connection_register_object(
        conn_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this, nullptr, nullptr);
    // No name filter is given, so this fires for every ownership change on the bus;
    // on_owner_changed picks out those that concern an item.
    owner_changed_ = g_dbus_connection_signal_subscribe(
        conn_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &FakeSniWatcher::on_owner_changed, this, nullptr);
    // Sender, member and path are left open, so any signal on the item interface is recorded,
    // whoever emits it.
    item_signals_ = g_dbus_connection_signal_subscribe(
        conn_, nullptr, "org.kde.StatusNotifierItem", nullptr, nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &FakeSniWatcher::on_item_signal, this, nullptr);
    // Without queueing, a name held by someone else is reported at once through the second
    // callback instead of leaving the constructor to wait for its turn.
    name_id_ = g_bus_own_name_on_connection(
        conn_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        +[](GDBusConnection*, const char*, gpointer self) {
          static_cast<FakeSniWatcher*>(self)->owned_ = true;
        },
        +[](GDBusConnection*, const char*, gpointer self) {
          auto* w = static_cast<FakeSniWatcher*>(self);
          // This callback also runs when a name once held is lost. Only a name that was never
          // obtained is recorded as an error.
          if (!w->owned_) w->error_ = "the watcher name is taken";
          w->owned_ = false;
        },
        this, nullptr);
    // Either callback ends the wait. If neither comes within the default ten seconds, owned() is
    // false and error() is empty.
    spin_until([this] { return owned_ || !error_.empty(); });
  }

  FakeSniWatcher(const FakeSniWatcher&) = delete;
  FakeSniWatcher& operator=(const FakeSniWatcher&) = delete;

  ~FakeSniWatcher() {
    if (!conn_) return;
    // The name, subscriptions and object go first, while the connection can still carry the
    // release. The flush comes before the close because closing does not itself send what is still
    // queued.
    if (name_id_) g_bus_unown_name(name_id_);
    if (owner_changed_) g_dbus_connection_signal_unsubscribe(conn_, owner_changed_);
    if (item_signals_) g_dbus_connection_signal_unsubscribe(conn_, item_signals_);
    if (object_id_) g_dbus_connection_unregister_object(conn_, object_id_);
    g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
    if (node_) g_dbus_node_info_unref(node_);
    // Let the other side see the name go before the next test starts.
    spin_for(std::chrono::milliseconds(50));
  }

  bool owned() const { return owned_; }
  const std::string& error() const { return error_; }
  const std::vector<Item>& items() const { return items_; }
  const std::vector<Signal>& signals() const { return signals_; }
  // Counts every item registration, repeats included, whereas items() keeps one entry per service
  // string.
  int registrations() const { return registrations_; }

  bool wait_for_item(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return spin_until([this] { return !items_.empty(); }, timeout);
  }

  // ---- host side: talking to an item -------------------------------------------------------

  // The answer of a call, or the error text.
  struct Reply {
    // Owned by the Reply and released once in its destructor; null means that the call failed or
    // has not been answered.
    GVariant* value = nullptr;
    std::string error;
    Reply() = default;
    Reply(const Reply&) = delete;
    // The source is left with null, so only the new object releases the variant.
    Reply(Reply&& o) noexcept : value(std::exchange(o.value, nullptr)), error(std::move(o.error)) {}
    ~Reply() {
      if (value) g_variant_unref(value);
    }
    // A method without results still answers with an empty tuple, which is not null, so success is
    // true for those calls too.
    explicit operator bool() const { return value != nullptr; }
  };

  Reply call(const std::string& bus_name, const std::string& path, const char* interface,
             const char* method, GVariant* params) {
    struct Pending {
      bool done = false;
      Reply reply;
    } pending;
    // The callback writes into `pending` on this stack frame. The call's own limit of 10 s is
    // shorter than the 15 s spin below, so a silent item ends in an error while the frame still
    // exists. Keep that order when changing either number.
    g_dbus_connection_call(
        conn_, bus_name.c_str(), path.c_str(), interface, method, params, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          GError* err = nullptr;
          p->reply.value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
          if (err) {
            p->reply.error = err->message;
            g_error_free(err);
          }
          p->done = true;
        },
        &pending);
    spin_until([&] { return pending.done; }, std::chrono::seconds(15));
    return std::move(pending.reply);
  }

  // A property of the item as a variant (caller unrefs), or null.
  GVariant* property(const Item& item, const char* name) {
    Reply r = call(item.bus_name, item.path, "org.freedesktop.DBus.Properties", "Get",
                   g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!r) return nullptr;
    GVariant* inner = nullptr;
    // Get wraps the value in a variant. Unpacking it yields a reference of its own, which stays
    // valid after `r` is destroyed on return.
    g_variant_get(r.value, "(v)", &inner);
    return inner;
  }

  std::optional<std::string> string_property(const Item& item, const char* name) {
    GVariant* v = property(item, name);
    if (!v) return std::nullopt;
    // Object paths are accepted because the Menu property is one. A failed call gives nullopt,
    // while a value of another type gives an empty string.
    std::string out = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
                              g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                          ? g_variant_get_string(v, nullptr)
                          : "";
    g_variant_unref(v);
    return out;
  }

  // The tooltip's title text, where hosts read the tooltip.
  std::optional<std::string> tooltip_text(const Item& item) {
    GVariant* v = property(item, "ToolTip");
    if (!v) return std::nullopt;
    const char* title = nullptr;
    // The tooltip is a tuple of icon name, pixmaps, title and description, so index 2 is the
    // title. The pointer borrows from `v`, hence the copy before the unref.
    g_variant_get_child(v, 2, "&s", &title);
    std::string out = title ? title : "";
    g_variant_unref(v);
    return out;
  }

  bool activate(const Item& item, const char* method = "Activate", int x = 0, int y = 0) {
    // True means that the item answered without an error. The other methods that take a screen
    // position can be passed by name.
    return static_cast<bool>(call(item.bus_name, item.path, "org.kde.StatusNotifierItem", method,
                                  g_variant_new("(ii)", x, y)));
  }

  // The top level of the item's menu; empty while the menu is not exported yet.
  std::vector<MenuEntry> menu(const Item& item) {
    std::vector<MenuEntry> out;
    auto menu_path = string_property(item, "Menu");
    if (!menu_path) return out;
    const char* no_props[] = {nullptr};
    // Parent 0 is the root, depth -1 asks for the whole tree, and the empty list asks for all
    // properties. Only the root's direct children are read below.
    Reply r = call(item.bus_name, *menu_path, "com.canonical.dbusmenu", "GetLayout",
                   g_variant_new("(ii^as)", 0, -1, no_props));
    if (!r) return out;
    GVariant* layout = g_variant_get_child_value(r.value, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      // Children arrive as an array of variants, so each must be unboxed before its id and
      // properties can be read.
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuEntry e;
      GVariant* props = nullptr;
      g_variant_get_child(child, 0, "i", &e.id);
      props = g_variant_get_child_value(child, 1);
      const char* label = nullptr;
      // A property that is absent leaves the entry's default: an item that sends only a label
      // counts as enabled and visible, as dbusmenu defines it.
      if (g_variant_lookup(props, "label", "&s", &label)) e.label = label;
      gboolean flag = TRUE;
      if (g_variant_lookup(props, "enabled", "b", &flag)) e.enabled = flag;
      flag = TRUE;
      if (g_variant_lookup(props, "visible", "b", &flag)) e.visible = flag;
      out.push_back(std::move(e));
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    return out;
  }

  // Waits until the item's menu has entries (the menu is exported a little after the item).
  std::vector<MenuEntry> wait_for_menu(const Item& item) {
    std::vector<MenuEntry> entries;
    // Each poll makes its own D-Bus calls, which spin the same context. The time limit is checked
    // only between polls, so a slow answer can stretch the wait. On timeout the result is empty.
    spin_until([&] {
      entries = menu(item);
      return !entries.empty();
    });
    return entries;
  }

  bool click_menu_entry(const Item& item, int id) {
    auto menu_path = string_property(item, "Menu");
    if (!menu_path) return false;
    // The event carries a dummy value of 0 and a timestamp of 0. True says that the menu accepted
    // the event, not that the action behind it has finished.
    return static_cast<bool>(
        call(item.bus_name, *menu_path, "com.canonical.dbusmenu", "Event",
             g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u)));
  }

  std::function<void(const std::string&)> on_registered;  // optional observers
  std::function<void(const std::string&)> on_unregistered;

 private:
  static void on_method(GDBusConnection* conn, const char* sender, const char*, const char*,
                        const char* method, GVariant* params, GDBusMethodInvocation* inv,
                        gpointer data) {
    auto* self = static_cast<FakeSniWatcher*>(data);
    const char* service = nullptr;
    // Both declared methods take a single string, so it can be unpacked before they are told
    // apart. The pointer borrows from `params`.
    g_variant_get(params, "(&s)", &service);
    if (std::string_view(method) == "RegisterStatusNotifierHost") {
      g_dbus_method_invocation_return_value(inv, nullptr);
      return;
    }
    Item item;
    item.service = service;
    // An item may register by path or by bus name. "/a/b" sent from ":1.42" becomes bus name
    // ":1.42" with path "/a/b"; "org.example.Tray" becomes that bus name with the default path.
    if (service[0] == '/') {
      item.bus_name = sender;
      item.path = service;
    } else {
      item.bus_name = service;
      item.path = "/StatusNotifierItem";
    }
    ++self->registrations_;
    // Registering the same string again replaces the entry and moves it to the end: two identical
    // calls leave one item but raise registrations_ by two.
    std::erase_if(self->items_, [&](const Item& i) { return i.service == item.service; });
    self->items_.push_back(item);
    g_dbus_method_invocation_return_value(inv, nullptr);
    g_dbus_connection_emit_signal(conn, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", service), nullptr);
    if (self->on_registered) self->on_registered(item.service);
  }

  static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*,
                               const char* name, GError**, gpointer data) {
    auto* self = static_cast<FakeSniWatcher*>(data);
    std::string_view n = name;
    if (n == "RegisteredStatusNotifierItems") {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
      for (const auto& i : self->items_) g_variant_builder_add(&b, "s", i.service.c_str());
      return g_variant_builder_end(&b);
    }
    // A host is always reported, since items may decline to show themselves when none is present.
    if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    // The only declared property left is ProtocolVersion.
    return g_variant_new_int32(0);
  }

  static void on_owner_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                               GVariant* params, gpointer data) {
    auto* self = static_cast<FakeSniWatcher*>(data);
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
    // A non-empty new owner means that the name was taken or handed over; only a name left without
    // an owner can remove items.
    if (*new_owner) return;
    std::vector<std::string> gone;
    std::erase_if(self->items_, [&](const Item& i) {
      // An item registered by path is stored under its sender's unique name, so the old owner is
      // compared as well as the name. If ":1.42" gives up "org.example.Tray", items stored under
      // either are dropped.
      bool lost = i.bus_name == name || i.bus_name == old_owner;
      if (lost) gone.push_back(i.service);
      return lost;
    });
    // Observers run after the removal is complete, so they see the updated items() and cannot
    // disturb the loop that erases.
    for (const auto& s : gone)
      if (self->on_unregistered) self->on_unregistered(s);
  }

  static void on_item_signal(GDBusConnection*, const char* sender, const char*, const char*,
                             const char* member, GVariant*, gpointer data) {
    // Kept in order of arrival and never cleared, so a test that wants only later signals has to
    // remember the size it started from.
    static_cast<FakeSniWatcher*>(data)->signals_.push_back({sender, member});
  }

  GDBusConnection* conn_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  // Zero means not set up; the destructor undoes only the ids that are non-zero.
  guint object_id_ = 0, name_id_ = 0, owner_changed_ = 0, item_signals_ = 0;
  bool owned_ = false;
  std::string error_;
  std::vector<Item> items_;
  std::vector<Signal> signals_;
  int registrations_ = 0;
};

}  // namespace veltora::testing
