#include "framework/linux/sni_tray.hpp"

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <exception>
#include <map>
#include <utility>

#include "framework/linux/glib_ptr.hpp"

namespace fw {
namespace {

// Must equal the interface name inside kItemXml, since signals are emitted under this one.
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description before on_method runs, so a handler sees
// only these methods with these argument types. A property added here also needs a branch in
// Impl::property.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// A handler that lets an exception out ends the process, so application callbacks must deal with
// their own failures.
template <class F>
void call_safely(F&& f) {
  try {
    f();
  } catch (...) {
    std::terminate();  // never unwind into GLib's C code
  }
}

// Parsed on the first call and kept for the life of the process. A failed parse is remembered too:
// later calls return null again without another try.
GDBusInterfaceInfo* item_interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return node ? node->interfaces[0] : nullptr;
}

// False without a default display and on Wayland, where an XEmbed icon has nowhere to dock.
// add_tray_icon stores the answer in xembed_possible.
bool x11_display_present() {
  GdkDisplay* d = gdk_display_get_default();
  return d && GDK_IS_X11_DISPLAY(d);
}

// Counts from 1 and does not reuse a number after an icon is removed, so bus names within one
// process stay distinct.
int next_item_serial() {
  static int serial = 0;
  return ++serial;
}

}  // namespace

// All state of one icon. GLib callbacks carry its raw address, so it is built on the heap and only
// the unique_ptr to it moves, from add_tray_icon into TrayIcon.
struct TrayIcon::Impl {
  // Borrowed; it is handed to the handlers with each event, so the application must outlive the
  // icon.
  App* app = nullptr;
  TrayIconOptions opts;
  std::string tooltip;
  std::optional<std::string> title;

  // StatusNotifierItem
  glib::Object<GDBusConnection> bus;
  // What the watcher is told to register: the requested well-known name or, failing that, the
  // connection's unique name.
  std::string bus_name;
  bool owns_name = false;
  guint object_id = 0;
  guint watch_id = 0;
  // True only after the watcher has accepted the item; a running watcher alone is not enough.
  bool registered = false;
  glib::Object<GCancellable> cancel;
  glib::Object<DbusmenuServer> menu_server;
  glib::Object<DbusmenuMenuitem> menu_root;
  std::map<int, std::string> menu_ids;  // dbusmenu item id -> our item id

  // XEmbed stand-in
  bool xembed_possible = false;
  // Created by the first show_xembed(true), then hidden and shown again as watchers come and go.
  glib::Object<GtkStatusIcon> status_icon;
  // GtkMenu for the stand-in and for ContextMenu (a reference of ours)
  glib::Object<GtkWidget> popup;

  ~Impl() {
    // A registration call may still be in flight. Cancelling makes it finish with
    // G_IO_ERROR_CANCELLED, which on_registered checks before it touches this object.
    if (cancel) g_cancellable_cancel(cancel.get());
    cancel.reset();
    if (watch_id) g_bus_unwatch_name(watch_id);
    if (object_id) g_dbus_connection_unregister_object(bus.get(), object_id);
    if (owns_name) {
      // The session connection is shared within the process, so dropping our reference would not
      // give the name up. No callback is passed, because this object is gone by the time the
      // answer comes.
      g_dbus_connection_call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "ReleaseName",
                             g_variant_new("(s)", bus_name.c_str()), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    menu_server.reset();
    menu_root.reset();
    // Destroying tears the menu down even if GTK still holds references; the reset then drops
    // ours.
    if (popup) gtk_widget_destroy(popup.get());
    popup.reset();
    // GTK may keep the icon alive a little longer, so it is hidden and its handlers, which point
    // to this object, are disconnected before our reference goes.
    if (status_icon) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gtk_status_icon_set_visible(status_icon.get(), FALSE);
      G_GNUC_END_IGNORE_DEPRECATIONS
      g_signal_handlers_disconnect_by_data(status_icon.get(), this);
    }
    status_icon.reset();
    bus.reset();
  }

  // ---- events ------------------------------------------------------------------------------

  void icon_event(TrayIconEvent::Kind kind, MouseButton button, MouseButtonState state, int x,
                  int y) {
    // Without a handler the event is dropped, but the menus still open: on_method and on_button
    // show them on their own.
    if (!opts.on_icon_event) return;
    TrayIconEvent ev{kind, opts.id, button, state, x, y};
    call_safely([&] { opts.on_icon_event(*app, ev); });
  }

  // Takes our own item id, not the dbusmenu number; both the exported menu and the GTK menu
  // translate to it first.
  void menu_event(const std::string& item_id) {
    if (!opts.on_menu_event) return;
    TrayMenuEvent ev{item_id};
    call_safely([&] { opts.on_menu_event(*app, ev); });
  }

  // ---- the GTK menu (XEmbed right click, and hosts that ask the item to show its menu) -------

  GtkWidget* gtk_menu() {
    // Built on first use and then reused, which holds because opts.menu does not change once the
    // icon is up.
    if (popup) return popup.get();
    // A new GTK widget has a floating reference. Sinking it makes it ours, so the later unref is
    // balanced.
    popup.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    for (const auto& item : opts.menu) {
      GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(mi, item.enabled);
      // The widget owns a copy of the id and frees it with g_free, so the handler does not depend
      // on the loop's item.
      g_object_set_data_full(G_OBJECT(mi), "tray-item-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(
          mi, "activate", G_CALLBACK(+[](GtkMenuItem* w, gpointer self) {
            auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "tray-item-id"));
            static_cast<Impl*>(self)->menu_event(id ? id : "");
          }),
          this);
      gtk_menu_shell_append(GTK_MENU_SHELL(popup.get()), mi);
    }
    gtk_widget_show_all(popup.get());
    return popup.get();
  }

  void popup_at(int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || opts.menu.empty()) return;
    GdkWindow* root = gdk_get_default_root_window();
    // The request came over the bus, not from an input event: GTK still wants a trigger event
    // to know which pointer the menu belongs to.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    // gdk_event_free drops a reference on the event's window, so one is added here; otherwise the
    // root window would lose a reference with every menu.
    trigger->button.window = GDK_WINDOW(g_object_ref(root));
    trigger->button.button = 3;
    trigger->button.time = GDK_CURRENT_TIME;
    gdk_event_set_device(trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
    // The menu's top left corner is put on that of this one-pixel rectangle: a request at 800, 20
    // opens the menu there, unless GTK shifts it to fit the screen.
    GdkRectangle rect{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(gtk_menu()), root, &rect, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
  }

  // ---- StatusNotifierItem ------------------------------------------------------------------

  GVariant* icon_pixmaps() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    // Reorders each pixel from RGBA to ARGB: the bytes 10, 20, 30, 255 become 255, 10, 20, 30.
    std::vector<std::uint8_t> argb(opts.icon_rgba.size());
    for (size_t i = 0; i + 3 < opts.icon_rgba.size(); i += 4) {
      // ARGB32 in network byte order.
      argb[i] = opts.icon_rgba[i + 3];
      argb[i + 1] = opts.icon_rgba[i];
      argb[i + 2] = opts.icon_rgba[i + 1];
      argb[i + 3] = opts.icon_rgba[i + 2];
    }
    // The array is copied into the variant, so argb may go out of scope. The @ in the next format
    // inserts this ready-made variant instead of building one from C arguments.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(),
                                                sizeof(std::uint8_t));
    g_variant_builder_add(&b, "(ii@ay)", opts.icon_size, opts.icon_size, bytes);
    return g_variant_builder_end(&b);
  }

  // Answers with a new floating variant whose type must match the one in kItemXml, or null for an
  // unknown name, which on_get_property turns into a D-Bus error.
  GVariant* property(const char* name) const {
    std::string_view n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(opts.id.c_str());
    // A missing title and an empty one look the same to the host.
    if (n == "Title") return g_variant_new_string(title ? title->c_str() : "");
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconPixmap") return icon_pixmaps();
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap")
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" ||
        n == "AttentionIconName" || n == "AttentionMovieName")
      return g_variant_new_string("");
    // The fields are icon name, icon pixmaps, title and description. Our text travels as the
    // title, so the description stays empty.
    if (n == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "",
                           g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           tooltip.c_str(), "");
    // Asks the host to prefer the menu to Activate, the counterpart of on_button opening the menu
    // on a left click.
    if (n == "ItemIsMenu") return g_variant_new_boolean(opts.menu_on_left_click);
    if (n == "Menu") return g_variant_new_object_path(std::string(kStatusNotifierMenuPath).c_str());
    return nullptr;
  }

  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string_view m = method;
    // Answered before the work, so the host does not wait while the application's handler runs.
    g_dbus_method_invocation_return_value(inv, nullptr);
    // Leaves before the unpacking below, since Scroll carries an integer and a string and would
    // not match "(ii)".
    if (m == "Scroll") return;
    gint32 x = 0, y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    // The host reports a finished click, so only an Up event is made here, while the XEmbed icon
    // delivers Down and Up.
    if (m == "Activate") {
      self->icon_event(TrayIconEvent::Kind::Click, MouseButton::Left, MouseButtonState::Up, x, y);
    } else if (m == "SecondaryActivate") {
      self->icon_event(TrayIconEvent::Kind::Click, MouseButton::Middle, MouseButtonState::Up, x, y);
    } else if (m == "ContextMenu") {
      self->icon_event(TrayIconEvent::Kind::Click, MouseButton::Right, MouseButtonState::Up, x, y);
      self->popup_at(x, y);
    }
  }

  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                   const char* name, GError** error, gpointer data) {
    GVariant* v = static_cast<Impl*>(data)->property(name);
    if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return v;
  }

  // The signal carries no value: hosts answer it by reading the property again. The new value must
  // therefore be stored before this call. Without an exported object nothing is sent.
  void signal(const char* name) {
    if (!object_id) return;
    g_dbus_connection_emit_signal(bus.get(), nullptr, std::string(kStatusNotifierItemPath).c_str(),
                                  kItemInterface, name, nullptr, nullptr);
  }

  // Builds the menu that the host draws itself. The root only holds the children, and the library
  // picks each child's number, so menu_ids records which of our ids it stands for.
  void build_menu_server() {
    menu_root.reset(dbusmenu_menuitem_new());
    for (const auto& item : opts.menu) {
      glib::Object<DbusmenuMenuitem> item_ref(dbusmenu_menuitem_new());
      DbusmenuMenuitem* mi = item_ref.get();
      dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
      dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
      dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
      menu_ids[dbusmenu_menuitem_get_id(mi)] = item.id;
      g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(+[](DbusmenuMenuitem* w, guint, gpointer self) {
                         auto* impl = static_cast<Impl*>(self);
                         auto it = impl->menu_ids.find(dbusmenu_menuitem_get_id(w));
                         if (it != impl->menu_ids.end()) impl->menu_event(it->second);
                       }),
                       this);
      dbusmenu_menuitem_child_append(menu_root.get(), mi);  // the parent takes its own reference
    }
    // The path must be the one the Menu property reports, or the host finds no menu.
    menu_server.reset(dbusmenu_server_new(std::string(kStatusNotifierMenuPath).c_str()));
    dbusmenu_server_set_root(menu_server.get(), menu_root.get());
  }

  // Exports the item; on failure the cause, and nothing stays exported.
  std::expected<void, std::string> export_item() {
    glib::Error err;
    bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
    if (!bus) return std::unexpected("the session bus cannot be reached (" + err.message() + ")");
    GDBusInterfaceInfo* info = item_interface_info();
    if (!info) return std::unexpected("the StatusNotifierItem interface did not load");

    // Process 4242 asks for org.kde.StatusNotifierItem-4242-1 for its first icon.
    bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
               std::to_string(next_item_serial());
    // The bus daemon itself answers this; it does not wait on another client.
    glib::Variant reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", bus_name.c_str(), 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    // Stays 0 when the call fails. 1 means we became the owner; without queueing, any other answer
    // means the name is not ours.
    guint32 result = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &result);
    owns_name = result == 1;
    if (!owns_name) bus_name = g_dbus_connection_get_unique_name(bus.get());

    // There is no setter because every property in kItemXml is read-only.
    static const GDBusInterfaceVTable vtable = {
        &Impl::on_method, &Impl::on_get_property, nullptr, {}};
    glib::Error reg_err;
    object_id =
        g_dbus_connection_register_object(bus.get(), std::string(kStatusNotifierItemPath).c_str(),
                                          info, &vtable, this, nullptr, reg_err.out());
    if (!object_id)
      return std::unexpected("the tray item cannot be exported (" + reg_err.message() + ")");

    // The object and its menu are in place before the watch starts, because a watcher may read
    // them as soon as the item registers.
    build_menu_server();
    cancel.reset(g_cancellable_new());
    watch_id = g_bus_watch_name_on_connection(
        bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &Impl::on_watcher_appeared,
        &Impl::on_watcher_vanished, this, nullptr);
    return {};
  }

  // Also runs when a watcher comes back after a restart, so the item registers again. The call
  // goes to the owner's unique name and thus to the very instance that appeared.
  static void on_watcher_appeared(GDBusConnection* conn, const char*, const char* owner,
                                  gpointer data) {
    auto* self = static_cast<Impl*>(data);
    g_dbus_connection_call(
        conn, owner, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
        g_variant_new("(s)", self->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        self->cancel.get(), &Impl::on_registered, self);
  }

  static void on_registered(GObject* source, GAsyncResult* res, gpointer data) {
    glib::Error err;
    glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, err.out()));
    // Must stay ahead of any use of data: after a cancel from the destructor it points to freed
    // memory.
    if (!reply && g_error_matches(err.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // gone
    auto* self = static_cast<Impl*>(data);
    if (reply) {
      self->registered = true;
      self->show_xembed(false);
    } else {
      // A watcher that refuses the item leaves the stand-in to show it.
      self->registered = false;
      self->show_xembed(true);
    }
  }

  static void on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->registered = false;
    self->show_xembed(true);
  }

  // ---- XEmbed stand-in ---------------------------------------------------------------------

  void show_xembed(bool visible) {
    // Hiding an icon that was never created needs no work, and must not create one.
    if (!visible && !status_icon) return;
    if (visible && !xembed_possible) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!status_icon) create_status_icon();
    gtk_status_icon_set_visible(status_icon.get(), visible);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  void create_status_icon() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    glib::Bytes bytes(g_bytes_new(opts.icon_rgba.data(), opts.icon_rgba.size()));
    // Eight bits per channel with alpha, and rows without padding: a size of 32 gives 32 * 4 = 128
    // bytes a row. add_tray_icon has checked that the buffer has this layout's length.
    glib::Object<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE,
                                                             8, opts.icon_size, opts.icon_size,
                                                             opts.icon_size * 4));
    status_icon.reset(gtk_status_icon_new_from_pixbuf(pixbuf.get()));
    GtkStatusIcon* icon = status_icon.get();
    // Starts hidden; show_xembed decides on visibility once the icon is set up.
    gtk_status_icon_set_visible(icon, FALSE);
    gtk_status_icon_set_name(icon, opts.id.c_str());
    gtk_status_icon_set_tooltip_text(icon, tooltip.empty() ? nullptr : tooltip.c_str());
    gtk_status_icon_set_title(icon, title ? title->c_str() : "");
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(icon, "button-press-event", G_CALLBACK(&Impl::on_button), this);
    g_signal_connect(icon, "button-release-event", G_CALLBACK(&Impl::on_button), this);
  }

  // Translates GTK's button events into ours. Returning FALSE for other buttons leaves them to
  // further handlers.
  static gboolean on_button(GtkStatusIcon*, GdkEventButton* ev, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    MouseButton button;
    switch (ev->button) {
      case 1:
        button = MouseButton::Left;
        break;
      case 2:
        button = MouseButton::Middle;
        break;
      case 3:
        button = MouseButton::Right;
        break;
      default:
        return FALSE;
    }
    int x = static_cast<int>(ev->x_root), y = static_cast<int>(ev->y_root);
    switch (ev->type) {
      case GDK_BUTTON_PRESS:
        self->icon_event(TrayIconEvent::Kind::Click, button, MouseButtonState::Down, x, y);
        break;
      // GDK sends this in addition to the ordinary presses, so a double click arrives as Down, Up,
      // Down, DoubleClick, Up.
      case GDK_2BUTTON_PRESS:
        self->icon_event(TrayIconEvent::Kind::DoubleClick, button, MouseButtonState::Down, x, y);
        break;
      case GDK_BUTTON_RELEASE: {
        self->icon_event(TrayIconEvent::Kind::Click, button, MouseButtonState::Up, x, y);
        // The menu opens on release, after the application has had its Up event.
        bool menu = button == MouseButton::Right ||
                    (button == MouseButton::Left && self->opts.menu_on_left_click);
        if (menu && !self->opts.menu.empty())
          gtk_menu_popup_at_pointer(GTK_MENU(self->gtk_menu()), reinterpret_cast<GdkEvent*>(ev));
        break;
      }
      default:
        break;
    }
    return TRUE;
  }
};

// ---- TrayIcon --------------------------------------------------------------------------------

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
TrayIcon::~TrayIcon() = default;

const std::string& TrayIcon::id() const { return impl_->opts.id; }
const std::string& TrayIcon::tooltip() const { return impl_->tooltip; }
const std::optional<std::string>& TrayIcon::title() const { return impl_->title; }
// Empty when the session bus could not be reached, since export_item stops before choosing a name.
const std::string& TrayIcon::bus_name() const { return impl_->bus_name; }

// Reflects this moment and can change as watchers come and go. Right after add_tray_icon it can be
// kNone, until the main loop has delivered the watcher's state.
TrayHost TrayIcon::host() const {
  if (impl_->registered) return TrayHost::kStatusNotifier;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (impl_->status_icon && gtk_status_icon_get_visible(impl_->status_icon.get()))
    return TrayHost::kXEmbed;
  G_GNUC_END_IGNORE_DEPRECATIONS
  return TrayHost::kNone;
}

std::expected<void, std::string> TrayIcon::set_tooltip(std::string_view text) {
  impl_->tooltip = std::string(text);
  if (impl_->status_icon) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_tooltip_text(impl_->status_icon.get(),
                                     text.empty() ? nullptr : impl_->tooltip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  impl_->signal("NewToolTip");
  return {};
}

std::expected<void, std::string> TrayIcon::set_title(std::optional<std::string_view> title) {
  impl_->title = title ? std::optional<std::string>(std::string(*title)) : std::nullopt;
  if (impl_->status_icon) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_title(impl_->status_icon.get(), impl_->title ? impl_->title->c_str() : "");
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  impl_->signal("NewTitle");
  return {};
}

// ---- the tray manager ------------------------------------------------------------------------

namespace {

// The icons of each application; UI thread only.
std::map<const App*, std::vector<std::unique_ptr<TrayIcon>>>& trays() {
  static std::map<const App*, std::vector<std::unique_ptr<TrayIcon>>> all;
  return all;
}

}  // namespace

std::expected<TrayIcon*, std::string> add_tray_icon(App& app, TrayIconOptions options) {
  // A size of 16 needs 16 * 16 * 4 = 1024 bytes. The sign is tested first and the cast makes the
  // product a size_t, so it is not computed in int.
  if (options.icon_size <= 0 ||
      options.icon_rgba.size() != static_cast<size_t>(options.icon_size) * options.icon_size * 4)
    return std::unexpected("the tray icon image is missing or malformed");
  if (tray_by_id(app, options.id))
    return std::unexpected("a tray icon with the id " + options.id + " already exists");
  // This creates an empty list for a new application. If a later step fails the list stays, and
  // lookups treat it as no icon.
  auto& mine = trays()[&app];
  if (!mine.empty())
    return std::unexpected("the desktop tray shows one icon per application, and " +
                           mine.front()->id() + " is already up");

  auto impl = std::make_unique<TrayIcon::Impl>();
  impl->app = &app;
  // Tooltip and title are copied before options is moved from. All fields must be set before
  // export_item, which builds the menu from opts.
  impl->tooltip = options.tooltip;
  impl->title = options.title;
  impl->opts = std::move(options);
  impl->xembed_possible = x11_display_present();

  auto exported = impl->export_item();
  // A failed export is an error only where XEmbed is impossible too; on X11 the caller still gets
  // a working icon.
  if (!exported) {
    if (!impl->xembed_possible)
      return std::unexpected("no tray is available: " + exported.error() +
                             ", and the display is not an X11 display for an XEmbed icon");
    // Without the bus, the stand-in is the icon from the start.
    impl->show_xembed(true);
  }
  mine.push_back(std::make_unique<TrayIcon>(std::move(impl)));
  return mine.back().get();
}

// The pointer is borrowed and valid until the icon is removed.
TrayIcon* tray_by_id(App& app, std::string_view id) {
  auto it = trays().find(&app);
  if (it == trays().end()) return nullptr;
  for (auto& icon : it->second)
    if (icon->id() == id) return icon.get();
  return nullptr;
}

bool remove_tray_by_id(App& app, std::string_view id) {
  auto it = trays().find(&app);
  if (it == trays().end()) return false;
  auto& icons = it->second;
  for (auto i = icons.begin(); i != icons.end(); ++i) {
    if ((*i)->id() != id) continue;
    // Destroys the icon and with it Impl, which withdraws it from the bus and the screen. The
    // iterator is invalid afterwards, so the loop ends here.
    icons.erase(i);
    if (icons.empty()) trays().erase(it);
    return true;
  }
  return false;
}

}  // namespace fw
