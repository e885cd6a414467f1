// The tray: the shell's click and menu handlers over fake windows, and the real
// StatusNotifierItem on the session bus against a fake watcher playing the panel.
#include "tray/tray.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>

#include "framework/linux/sni_tray.hpp"
#include "lib/icon.hpp"
#include "support/fake_app.hpp"
#include "support/fake_sni_watcher.hpp"

namespace {

using ::testing::HasSubstr;
using veltora::testing::FakeApp;
using veltora::testing::FakeSniWatcher;
using veltora::testing::FakeWindow;
using veltora::testing::spin_for;
using veltora::testing::spin_until;
using Kind = fw::TrayIconEvent::Kind;

// Tests the tray on two levels. The handler tests call the click and menu functions directly on
// fake windows and read back visibility, focus counts and the exit code. The tray_sni tests build
// the real item and drive it over the session bus through a fake watcher, so a call passes from
// the bus to the item, on to the same handlers and into the fake windows. Much of that arrives
// through the GLib main loop, hence the spinning before results are read. Building needs the icon
// this context carries. The last tests use child processes, because they change the environment
// and depend on GTK's start-up state.
fw::Context context_with_icon() {
  fw::Context ctx;
  ctx.default_window_icon = veltora::default_window_icon_rgba();
  ctx.default_window_icon_size = veltora::kDefaultWindowIconSize;
  return ctx;
}

// ---- handlers --------------------------------------------------------------------------------

struct ClickCase {
  std::string name;
  Kind kind;
  fw::MouseButton button;
  fw::MouseButtonState state;
  // Whether main, which starts visible, is expected to be hidden afterwards.
  bool toggles;
};
// GoogleTest finds this by name when it prints a parameter; without it a failure would show the
// bytes of the struct.
void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class tray_icon_click : public ::testing::TestWithParam<ClickCase> {};

TEST_P(tray_icon_click, only_a_left_release_toggles_main) {
  const ClickCase& c = GetParam();
  FakeApp app;
  FakeWindow& main = app.add_window("main", true);
  veltora::on_tray_icon_click(app, {c.kind, "veltora-tray", c.button, c.state, 10, 10});
  // Main starts visible, so a toggle shows up as hidden: left_up has toggles true and expects
  // visible false, while the other rows expect it to stay true.
  EXPECT_EQ(main.visible, !c.toggles);
}

// The rows around left_up change the button, the button state or the kind of event. Double click,
// enter, move and leave carry Left and Up on purpose, so a handler that looked only at those two
// would fail. The name becomes part of the test name, which allows letters, digits and underscores
// only.
INSTANTIATE_TEST_SUITE_P(
    table, tray_icon_click,
    ::testing::Values(
        ClickCase{"left_up", Kind::Click, fw::MouseButton::Left, fw::MouseButtonState::Up, true},
        ClickCase{"left_down", Kind::Click, fw::MouseButton::Left, fw::MouseButtonState::Down,
                  false},
        ClickCase{"right_up", Kind::Click, fw::MouseButton::Right, fw::MouseButtonState::Up, false},
        ClickCase{"middle_up", Kind::Click, fw::MouseButton::Middle, fw::MouseButtonState::Up,
                  false},
        ClickCase{"double_click", Kind::DoubleClick, fw::MouseButton::Left,
                  fw::MouseButtonState::Up, false},
        ClickCase{"enter", Kind::Enter, fw::MouseButton::Left, fw::MouseButtonState::Up, false},
        ClickCase{"move", Kind::Move, fw::MouseButton::Left, fw::MouseButtonState::Up, false},
        ClickCase{"leave", Kind::Leave, fw::MouseButton::Left, fw::MouseButtonState::Up, false}),
    [](const auto& info) { return info.param.name; });

TEST(tray_icon_click_sequence, two_releases_hide_then_restore_and_focus_main) {
  FakeApp app;
  FakeWindow& main = app.add_window("main", true);
  main.minimized = true;  // minimized counts as visible: the first click hides
  fw::TrayIconEvent up{Kind::Click, "veltora-tray", fw::MouseButton::Left,
                       fw::MouseButtonState::Up};
  veltora::on_tray_icon_click(app, up);
  EXPECT_FALSE(main.visible);
  veltora::on_tray_icon_click(app, up);
  EXPECT_TRUE(main.visible);
  EXPECT_FALSE(main.minimized);
  // One focus after two clicks shows that only the restoring click focuses; the hiding one does
  // not.
  EXPECT_EQ(main.focuses, 1);
}

struct MenuCase {
  std::string name;
  std::string item;
  bool main_shown, quick_shown;
  // Empty means that exit was not called, which differs from an exit with code 0.
  std::optional<int> exit_code;
};
void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class tray_menu_event : public ::testing::TestWithParam<MenuCase> {};

TEST_P(tray_menu_event, runs_the_action_of_the_exact_item) {
  const MenuCase& c = GetParam();
  FakeApp app;
  FakeWindow& main = app.add_window("main", false);
  FakeWindow& quick = app.add_window("quickadd", false);
  // Both windows start hidden, so a window that is visible afterwards was shown by this item. The
  // focus and centre counts tell the two apart: main is focused and the quick-add window is
  // centred.
  veltora::on_tray_menu_event(app, {c.item});
  EXPECT_EQ(main.visible, c.main_shown);
  EXPECT_EQ(main.focuses, c.main_shown ? 1 : 0);
  EXPECT_EQ(quick.visible, c.quick_shown);
  EXPECT_EQ(quick.centres, c.quick_shown ? 1 : 0);
  EXPECT_EQ(app.exit_code, c.exit_code);
}

// Items are matched by their exact id. A different letter case, a trailing blank or an empty id
// changes no window and does not exit.
INSTANTIATE_TEST_SUITE_P(
    table, tray_menu_event,
    ::testing::Values(MenuCase{"open", "tray-open", true, false, std::nullopt},
                      MenuCase{"quick_add", "tray-quick-add", false, true, std::nullopt},
                      MenuCase{"quit", "tray-quit", false, false, 0},
                      MenuCase{"letter_case_matters", "Tray-Quit", false, false, std::nullopt},
                      MenuCase{"no_trailing_blank", "tray-quit ", false, false, std::nullopt},
                      MenuCase{"empty", "", false, false, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(tray_menu_event_quick_add, does_nothing_once_the_window_is_gone) {
  FakeApp app;
  FakeWindow& main = app.add_window("main", false);
  // Only main exists here, so looking up the quick-add window finds nothing. The handler has to
  // accept that and must not show main in its place.
  veltora::on_tray_menu_event(app, {"tray-quick-add"});
  EXPECT_FALSE(main.visible);
}

TEST(tray_build, without_a_program_icon_fails_with_app_icon) {
  FakeApp app;  // empty context: no icon
  auto r = veltora::build_tray(app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "app icon");
  // The failed build leaves no half-made tray behind under the id.
  EXPECT_EQ(fw::tray_by_id(app, "veltora-tray"), nullptr);
}

TEST(tray_update, without_the_icon_does_nothing) {
  FakeApp app;
  // No tray was built, so there is nothing to change; the call must neither crash nor create one.
  veltora::update_tray(app, "Veltora Tasks · 3 open", "3");
  EXPECT_EQ(fw::tray_by_id(app, "veltora-tray"), nullptr);
}

// ---- the StatusNotifierItem ------------------------------------------------------------------

class tray_sni : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    // Unlike gtk_init, this reports a missing display instead of ending the program. The result is
    // kept so that only the steps that need a display are left out, while the bus tests still run.
    display_ = gtk_init_check(nullptr, nullptr);
    main_ = &app_.add_window("main", true);
    quick_ = &app_.add_window("quickadd", false);
  }
  // Tests that already removed the tray, or did not build one, get false from the removal, which
  // is ignored here. The short spin lets work still queued on the main loop run while app_ exists.
  void TearDown() override {
    fw::remove_tray_by_id(app_, "veltora-tray");
    spin_for(std::chrono::milliseconds(50));
  }

  // Builds the tray with a watcher present and returns the registered item.
  FakeSniWatcher::Item build_registered(FakeSniWatcher& watcher) {
    EXPECT_TRUE(watcher.owned()) << watcher.error();
    auto r = veltora::build_tray(app_);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    EXPECT_TRUE(watcher.wait_for_item());
    // The two waits cover both ends of the registration: the watcher has seen the item, and the
    // icon has learned that it is hosted. A test that went on after the first could still find the
    // icon in its earlier state.
    EXPECT_TRUE(spin_until([&] { return icon()->host() == fw::TrayHost::kStatusNotifier; }));
    // An empty item is returned when nothing registered, since front() on an empty list is
    // undefined. A test can notice this by the empty bus name.
    return watcher.items().empty() ? FakeSniWatcher::Item{} : watcher.items().front();
  }
  // Looked up afresh on each call, and null before the tray is built or after it is removed.
  fw::TrayIcon* icon() { return fw::tray_by_id(app_, "veltora-tray"); }

  bool display_ = false;
  FakeApp app_{context_with_icon()};
  FakeWindow* main_ = nullptr;
  FakeWindow* quick_ = nullptr;
};

TEST_F(tray_sni, registers_with_the_watcher_and_exports_its_properties) {
  FakeSniWatcher watcher;
  auto item = build_registered(watcher);
  ASSERT_FALSE(item.bus_name.empty());
  EXPECT_EQ(item.bus_name, icon()->bus_name());
  EXPECT_THAT(item.bus_name, ::testing::StartsWith("org.kde.StatusNotifierItem-"));
  EXPECT_EQ(watcher.registrations(), 1);

  EXPECT_EQ(watcher.string_property(item, "Id"), "veltora-tray");
  EXPECT_EQ(watcher.string_property(item, "Category"), "ApplicationStatus");
  EXPECT_EQ(watcher.string_property(item, "Status"), "Active");
  EXPECT_EQ(watcher.string_property(item, "Title"), "");
  EXPECT_EQ(watcher.string_property(item, "Menu"), "/MenuBar");
  EXPECT_EQ(watcher.tooltip_text(item), "Veltora Tasks");
  // The caller owns the reference it gets from property, so each value fetched this way is
  // released after use.
  GVariant* is_menu = watcher.property(item, "ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  EXPECT_FALSE(
      g_variant_get_boolean(is_menu));  // a left click activates, it does not open the menu
  g_variant_unref(is_menu);

  // The program icon as ARGB32 in network byte order.
  GVariant* pixmaps = watcher.property(item, "IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  // The "@ay" part hands over the byte array as a GVariant with a reference of its own, which is
  // why it has its own unref below. The pointer from g_variant_get_fixed_array points into that
  // value and must not be used after the unref.
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 16);
  gsize n = 0;
  auto* data = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &n, 1));
  ASSERT_EQ(n, 16u * 16u * 4u);
  auto rgba = veltora::default_window_icon_rgba();
  // The program icon is stored as RGBA, so alpha moves from the last place to the first. For pixel
  // 2 the bytes start at 8: data[8] must equal rgba[11], the alpha, and data[9] to data[11] must
  // equal rgba[8] to rgba[10].
  for (size_t px : {0u, 2u, 40u, 100u, 255u}) {  // clear corner, violet, white check mark...
    EXPECT_EQ(data[px * 4 + 0], rgba[px * 4 + 3]) << "alpha of pixel " << px;
    EXPECT_EQ(data[px * 4 + 1], rgba[px * 4 + 0]) << "red of pixel " << px;
    EXPECT_EQ(data[px * 4 + 2], rgba[px * 4 + 1]) << "green of pixel " << px;
    EXPECT_EQ(data[px * 4 + 3], rgba[px * 4 + 2]) << "blue of pixel " << px;
  }
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);
}

TEST_F(tray_sni, activate_toggles_main_and_the_other_clicks_leave_it) {
  FakeSniWatcher watcher;
  auto item = build_registered(watcher);
  ASSERT_TRUE(watcher.activate(item));
  EXPECT_FALSE(main_->visible);
  ASSERT_TRUE(watcher.activate(item));
  EXPECT_TRUE(main_->visible);
  EXPECT_EQ(main_->focuses, 1);

  // SecondaryActivate is what a host sends for a middle click, and it must not toggle main. The
  // unchanged focus count at the end confirms that main was not hidden and shown again.
  ASSERT_TRUE(watcher.activate(item, "SecondaryActivate"));
  EXPECT_TRUE(main_->visible);
  if (display_) {
    // A host without dbusmenu asks the item to open its own menu; main stays as it is.
    ASSERT_TRUE(watcher.activate(item, "ContextMenu", 50, 50));
    EXPECT_TRUE(main_->visible);
  }
  EXPECT_EQ(main_->focuses, 1);
}

TEST_F(tray_sni, update_tray_changes_tooltip_and_title_and_tells_the_host) {
  FakeSniWatcher watcher;
  auto item = build_registered(watcher);

  veltora::update_tray(app_, "Veltora Tasks · 5 open (2 overdue)", "2");
  EXPECT_EQ(watcher.tooltip_text(item), "Veltora Tasks · 5 open (2 overdue)");
  EXPECT_EQ(watcher.string_property(item, "Title"), "2");
  // A host keeps the properties it has read and reads them again when told to, so changing the
  // values is not enough. Signals arrive through the main loop, so the test spins until both kinds
  // have been seen.
  ASSERT_TRUE(spin_until([&] {
    int tips = 0, titles = 0;
    for (const auto& s : watcher.signals()) {
      tips += s.member == "NewToolTip";
      titles += s.member == "NewTitle";
    }
    return tips >= 1 && titles >= 1;
  }));

  // Empty texts: the tooltip is cleared, and there is no title.
  veltora::update_tray(app_, "", "");
  EXPECT_EQ(watcher.tooltip_text(item), "");
  EXPECT_EQ(watcher.string_property(item, "Title"), "");
  EXPECT_EQ(icon()->tooltip(), "");
  // The bus property is a string and reads as empty when there is no title, while the icon itself
  // tells the two apart and holds no value.
  EXPECT_EQ(icon()->title(), std::nullopt);
}

TEST_F(tray_sni, the_menu_has_three_items_whose_clicks_run_their_actions) {
  FakeSniWatcher watcher;
  auto item = build_registered(watcher);
  auto entries = watcher.wait_for_menu(item);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].label, "Open Veltora Tasks");
  EXPECT_EQ(entries[1].label, "Quick add task");
  EXPECT_EQ(entries[2].label, "Quit");
  for (const auto& e : entries) {
    EXPECT_TRUE(e.enabled) << e.label;
    EXPECT_TRUE(e.visible) << e.label;
  }

  // Hidden first, so that the click on the first entry has a visible effect.
  main_->visible = false;
  ASSERT_TRUE(watcher.click_menu_entry(item, entries[0].id));
  ASSERT_TRUE(spin_until([&] { return main_->visible; }));
  EXPECT_EQ(main_->focuses, 1);

  ASSERT_TRUE(watcher.click_menu_entry(item, entries[1].id));
  ASSERT_TRUE(spin_until([&] { return quick_->visible; }));
  EXPECT_EQ(quick_->centres, 1);
  // Checked before the third click, so the exit code read later can only come from Quit.
  EXPECT_FALSE(app_.exit_code.has_value());

  ASSERT_TRUE(watcher.click_menu_entry(item, entries[2].id));
  ASSERT_TRUE(spin_until([&] { return app_.exit_code.has_value(); }));
  EXPECT_EQ(app_.exit_code, 0);
}

TEST_F(tray_sni, a_second_tray_with_the_same_id_is_refused) {
  FakeSniWatcher watcher;
  build_registered(watcher);
  auto again = veltora::build_tray(app_);
  // The id is already taken by the first tray, so the build returns an error instead of replacing
  // it.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "a tray icon with the id veltora-tray already exists");
}

TEST_F(tray_sni, follows_the_watcher_as_it_comes_and_goes) {
  if (!display_) GTEST_SKIP() << "the XEmbed stand-in needs an X display";
  // No watcher at start (the panel starts after us): the XEmbed icon stands in.
  ASSERT_TRUE(veltora::build_tray(app_));
  ASSERT_TRUE(spin_until([&] { return icon()->host() == fw::TrayHost::kXEmbed; }));

  {
    // The inner scope decides the watcher's lifetime: at its closing brace the watcher is
    // destroyed and the icon has to notice that its host is gone.
    FakeSniWatcher watcher;
    ASSERT_TRUE(watcher.owned()) << watcher.error();
    ASSERT_TRUE(watcher.wait_for_item());
    ASSERT_TRUE(spin_until([&] { return icon()->host() == fw::TrayHost::kStatusNotifier; }));
    auto item = watcher.items().front();
    ASSERT_TRUE(watcher.activate(item));
    EXPECT_FALSE(main_->visible);
  }
  // The watcher went away: back to the stand-in, with the text the page set meanwhile.
  ASSERT_TRUE(spin_until([&] { return icon()->host() == fw::TrayHost::kXEmbed; }));
  veltora::update_tray(app_, "Veltora Tasks · all caught up", "");
  EXPECT_EQ(icon()->tooltip(), "Veltora Tasks · all caught up");

  // A new watcher gets the item registered again.
  FakeSniWatcher again;
  ASSERT_TRUE(again.wait_for_item());
  // This text was set while no watcher was there, so the new registration must carry the current
  // state and not the one the first watcher saw.
  EXPECT_EQ(again.tooltip_text(again.items().front()), "Veltora Tasks · all caught up");
}

TEST_F(tray_sni, taking_the_icon_down_unregisters_it) {
  FakeSniWatcher watcher;
  build_registered(watcher);
  ASSERT_TRUE(fw::remove_tray_by_id(app_, "veltora-tray"));
  EXPECT_TRUE(spin_until([&] { return watcher.items().empty(); }));
  // The second removal finds nothing and says so with false.
  EXPECT_FALSE(fw::remove_tray_by_id(app_, "veltora-tray"));
}

// ---- when no tray can exist ------------------------------------------------------------------

TEST(tray_unavailable, without_bus_and_x11_building_fails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process that never opened GTK
  // The statement runs in a child process, so the changed environment and the exit stay out of
  // this one. Code 2 would mean that a tray was built after all. The expected text is a regular
  // expression matched against the child's stderr; the escaped brackets are literal and the part
  // between them is left open, as the bus error may vary.
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/veltora-test-bus", 1);
        unsetenv("DISPLAY");
        FakeApp app(context_with_icon());
        auto r = veltora::build_tray(app);
        if (r) std::exit(2);
        std::fprintf(stderr, "%s\n", r.error().c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "no tray is available: the session bus cannot be reached \\(.*\\), and the display is not "
      "an X11 display for an XEmbed icon");
}

TEST(tray_unavailable, without_the_bus_the_xembed_icon_stands_in) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  // The exit code tells where the child stopped: 2 when GTK found no display, 3 when the build
  // failed, and 4 when the icon is missing, has another host or still holds a bus name. Only 0
  // passes.
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/veltora-test-bus", 1);
        if (!gtk_init_check(nullptr, nullptr)) std::exit(2);
        FakeApp app(context_with_icon());
        if (!veltora::build_tray(app)) std::exit(3);
        fw::TrayIcon* icon = fw::tray_by_id(app, "veltora-tray");
        std::exit(icon && icon->host() == fw::TrayHost::kXEmbed && icon->bus_name().empty() ? 0
                                                                                            : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
