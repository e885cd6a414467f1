// The quick-add hotkey end to end on a real X server: the root-window grabs, refusals when another
// client holds the combination, key presses made with xdotool, and what the shell does with them.
#include "lib/hotkey.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
// Xlib macros that clash with GoogleTest names.
#undef None
#undef Bool
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "framework/plugins/global_shortcut_plugin.hpp"
#include "lib/app_state.hpp"
#include "support/fake_app.hpp"
#include "support/fake_sni_watcher.hpp"

namespace {

using ::testing::HasSubstr;
using veltora::testing::FakeApp;
using veltora::testing::FakeWindow;
using veltora::testing::spin_for;
using veltora::testing::spin_until;

// The tests spell this accelerator several ways. Refusals by another client name the parsed form,
// "Control+Shift+space", while the stored and emitted value keeps this exact text, so changing it
// also changes the expected strings below.
constexpr const char* kQuickAdd = "CmdOrCtrl+Shift+Space";

// Another X client, with its own connection, that may hold key grabs of its own.
class OtherClient {
 public:
  // A null name opens the display in $DISPLAY, and XOpenDisplay returns null on failure. Callers
  // must check ok() before grab(), because the request helper uses the connection without testing
  // it.
  OtherClient() : display_(XOpenDisplay(nullptr)) {}
  ~OtherClient() {
    if (display_) XCloseDisplay(display_);  // releases its grabs
  }
  bool ok() const { return display_ != nullptr; }

  // Grabs Control+Shift+space plus `extra` modifiers; the X error code, 0 on success.
  int grab(unsigned extra) {
    // A second client asking for the same key and modifiers on the same root window gets
    // BadAccess, which is how the tests see that a combination is held. GrabModeAsync keeps
    // keyboard and pointer events flowing while the grab is active.
    return with_errors([&](KeyCode k, ::Window root) {
      XGrabKey(display_, k, ControlMask | ShiftMask | extra, root, False, GrabModeAsync,
               GrabModeAsync);
    });
  }
  void ungrab(unsigned extra) {
    with_errors([&](KeyCode k, ::Window root) {
      XUngrabKey(display_, k, ControlMask | ShiftMask | extra, root);
    });
  }

 private:
  // Static because an X error handler is a plain function pointer without user data, so the
  // captureless lambda below has nowhere else to write. All instances share it, and each request
  // resets it first.
  static inline int last_error_ = 0;

  // Runs one request with a recording error handler and returns the error code it caused, or 0.
  // The handler is process-wide rather than per connection, so the order is fixed: install, reset,
  // send, sync, restore.
  template <class F>
  int with_errors(F&& f) {
    // Only around our own requests, so GDK's handler is back before its connection needs it.
    auto previous = XSetErrorHandler(+[](Display*, XErrorEvent* e) {
      last_error_ = e->error_code;
      return 0;
    });
    last_error_ = 0;
    f(XKeysymToKeycode(display_, XK_space), DefaultRootWindow(display_));
    // Grab requests get no reply, so an error arrives later. The sync waits until the server has
    // processed the request and any error has been handed over. Without it this would return 0 for
    // a refused grab, and the error would reach the restored handler instead.
    XSync(display_, False);
    XSetErrorHandler(previous);
    return last_error_;
  }

  Display* display_;
};

// Blocks until xdotool exits, so the GTK loop doesn't run meanwhile and callers must spin it
// afterwards to see the key events. A failed assertion here returns only from this helper; the
// calling test goes on.
void xdotool(const std::string& args) {
  std::string cmd = "xdotool " + args;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The recorder fills both vectors in step, so equal indexes describe the same handler call. The
// lock-key test clears only the states and reads nothing from the accelerators.
struct Seen {
  std::vector<fw::ShortcutState> states;
  std::vector<fw::Accelerator> accelerators;
};

// Needs a running X server and skips each test otherwise. SetUp installs the shortcut plugin into
// the fake app, the tests register handlers through it, and TearDown takes the grabs back.
class hotkey : public ::testing::Test {
 protected:
  void SetUp() override {
    // gtk_init_check reports a missing display by its result, where gtk_init would end the
    // process. The skip leaves SetUp at once and the test body doesn't run.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no X display";
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) GTEST_SKIP() << "not an X11 display";
    fw::Plugin plugin = fw::global_shortcut_plugin();
    ASSERT_TRUE(plugin.init(app_));
    plugin_ = std::move(plugin);
  }
  // GDK's connection outlives a single test, and key grabs belong to the connection. Without the
  // release, a grab left by one test would make another client's grab fail in the next. The short
  // spin lets events already under way drain while the app still exists.
  void TearDown() override {
    fw::release_global_shortcuts(app_);
    spin_for(std::chrono::milliseconds(20));
  }

  // The handler captures the fixture by pointer, so it must not be called after the fixture has
  // gone; TearDown releases the shortcuts before that.
  fw::ShortcutHandler recorder() {
    return [this](fw::App&, const fw::Accelerator& a, fw::ShortcutState s) {
      seen_.states.push_back(s);
      seen_.accelerators.push_back(a);
    };
  }
  // Waits for at least n calls, then a little longer so that surplus calls show up too. A true
  // result doesn't mean exactly n, so callers that care compare the size or the whole vector
  // afterwards.
  bool wait_for_states(size_t n) {
    bool ok = spin_until([&] { return seen_.states.size() >= n; });
    spin_for(std::chrono::milliseconds(100));  // anything extra would arrive now
    return ok;
  }

  FakeApp app_;
  fw::Plugin plugin_;
  Seen seen_;
};

TEST_F(hotkey, grab_is_registered_and_holds_the_combination_with_every_lock_state) {
  ASSERT_TRUE(fw::register_global_shortcut(app_, kQuickAdd, recorder()));
  EXPECT_EQ(fw::is_global_shortcut_registered(app_, kQuickAdd), true);
  // Registration is looked up by the parsed accelerator, so modifier order, letter case and the
  // CmdOrCtrl spelling make no difference. The next line shows that a missing modifier does.
  EXPECT_EQ(fw::is_global_shortcut_registered(app_, "Shift+Ctrl+space"), true);
  EXPECT_EQ(fw::is_global_shortcut_registered(app_, "Ctrl+Space"), false);

  OtherClient other;
  ASSERT_TRUE(other.ok());
  // X matches a grab against the exact modifier state, and CapsLock and NumLock count as
  // modifiers. One shortcut therefore needs four grabs, with extra masks 0, 2, 16 and 18, and each
  // of them must be refused to the other client.
  for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
    EXPECT_EQ(other.grab(extra), BadAccess) << "modifiers " << extra;

  // Unregistering gives the combination back.
  ASSERT_TRUE(fw::unregister_global_shortcut(app_, kQuickAdd));
  EXPECT_EQ(fw::is_global_shortcut_registered(app_, kQuickAdd), false);
  EXPECT_EQ(other.grab(0), 0);
}

TEST_F(hotkey, refuses_a_combination_another_client_holds) {
  OtherClient other;
  ASSERT_TRUE(other.ok());
  // The other client must hold the grab before the registration below, since the server gives a
  // combination to whoever asks first.
  ASSERT_EQ(other.grab(0), 0);
  auto r = fw::register_global_shortcut(app_, kQuickAdd, recorder());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Control+Shift+space is already taken by another application");
  EXPECT_EQ(fw::is_global_shortcut_registered(app_, kQuickAdd), false);
}

TEST_F(hotkey, a_partly_refused_grab_leaves_nothing_behind) {
  // The other client holds only the CapsLock variant: ours gets the plain one first, then fails.
  OtherClient other;
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(other.grab(LockMask), 0);
  ASSERT_FALSE(fw::register_global_shortcut(app_, kQuickAdd, recorder()));
  // Success here proves the rollback: had the refused registration kept its plain grab, this would
  // return BadAccess.
  EXPECT_EQ(other.grab(0), 0) << "the plain variant is still grabbed by the refused registration";
}

TEST_F(hotkey, refusals_name_their_cause) {
  auto bad = fw::register_global_shortcut(app_, "Ctrl+Shift+Spacebar", recorder());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid accelerator \"Ctrl+Shift+Spacebar\": unknown key \"Spacebar\"");

  ASSERT_TRUE(fw::register_global_shortcut(app_, kQuickAdd, recorder()));
  // Another spelling of the same accelerator counts as a duplicate. This refusal quotes the
  // caller's text, unlike the one for a combination held by another client.
  auto twice = fw::register_global_shortcut(app_, "Ctrl+Shift+Space", recorder());
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "Ctrl+Shift+Space is already registered");

  FakeApp without_plugin;
  auto none = fw::register_global_shortcut(without_plugin, kQuickAdd, recorder());
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error(), HasSubstr("plugin is not installed"));
}

TEST_F(hotkey, key_presses_reach_the_handler_once_each_way) {
  ASSERT_TRUE(fw::register_global_shortcut(app_, kQuickAdd, recorder()));
  xdotool("key ctrl+shift+space");
  ASSERT_TRUE(wait_for_states(2));
  ASSERT_EQ(seen_.states.size(), 2u);
  EXPECT_EQ(seen_.states[0], fw::ShortcutState::Pressed);
  EXPECT_EQ(seen_.states[1], fw::ShortcutState::Released);
  EXPECT_EQ(seen_.accelerators[0], *fw::parse_accelerator(kQuickAdd));

  // Other combinations with the same key are not ours.
  xdotool("key ctrl+space shift+space space");
  // Nothing is expected, so there is no condition to wait for; a fixed spin gives wrong calls time
  // to arrive.
  spin_for(std::chrono::milliseconds(200));
  EXPECT_EQ(seen_.states.size(), 2u);
}

TEST_F(hotkey, a_held_combination_reports_one_press_despite_auto_repeat) {
  ASSERT_TRUE(fw::register_global_shortcut(app_, kQuickAdd, recorder()));
  // One second is meant to be long enough for auto-repeat to set in, during which X delivers
  // further key events. The space key goes up first, while the modifiers are still held.
  xdotool("keydown ctrl+shift+space sleep 1 keyup space sleep 0.1 keyup ctrl+shift");
  ASSERT_TRUE(wait_for_states(2));
  EXPECT_EQ(seen_.states, (std::vector{fw::ShortcutState::Pressed, fw::ShortcutState::Released}));
}

TEST_F(hotkey, caps_lock_and_num_lock_do_not_disable_it) {
  ASSERT_TRUE(fw::register_global_shortcut(app_, kQuickAdd, recorder()));
  for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
    SCOPED_TRACE(lock);
    seen_.states.clear();
    xdotool(std::string("key ") + lock);  // on
    xdotool("key ctrl+shift+space");
    // The result is kept rather than asserted here, so the lock key is switched off first. An
    // assertion would leave the test with the lock still on in the X server, for whatever runs
    // next.
    bool got = wait_for_states(2);
    xdotool(std::string("key ") + lock);  // off again
    ASSERT_TRUE(got);
    EXPECT_EQ(seen_.states.front(), fw::ShortcutState::Pressed);
  }
}

TEST_F(hotkey, the_quick_add_hotkey_shows_the_centred_focused_window_on_press_only) {
  FakeWindow& quick = app_.add_window("quickadd", false);
  app_.manage(std::make_shared<veltora::AppState>());
  veltora::register_quick_add_hotkey(app_);
  // An empty value means the grab succeeded. The same field holds the accelerator text when it did
  // not, and then an event is emitted as well.
  EXPECT_FALSE(app_.state<veltora::AppState>().hotkey_unavailable.has_value());
  EXPECT_TRUE(app_.emitted.empty());

  xdotool("key ctrl+shift+space");
  ASSERT_TRUE(spin_until([&] { return quick.visible; }));
  spin_for(std::chrono::milliseconds(150));  // the release arrives and must do nothing more
  EXPECT_EQ(quick.shows, 1);
  EXPECT_EQ(quick.centres, 1);
  EXPECT_EQ(quick.focuses, 1);

  // Pressing it again while the window is up centres and focuses it again, never hides it.
  xdotool("key ctrl+shift+space");
  ASSERT_TRUE(spin_until([&] { return quick.shows == 2; }));
  EXPECT_TRUE(quick.visible);
  EXPECT_EQ(quick.centres, 2);
}

TEST_F(hotkey, a_held_hotkey_is_reported_through_state_event_and_stderr) {
  OtherClient other;
  ASSERT_TRUE(other.ok());
  // Taking the plain variant is enough to make the whole registration fail, since a partly refused
  // grab counts as refused.
  ASSERT_EQ(other.grab(0), 0);
  app_.manage(std::make_shared<veltora::AppState>());

  ::testing::internal::CaptureStderr();
  veltora::register_quick_add_hotkey(app_);
  std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(err,
            "[veltora-tasks] quick-add hotkey unavailable (CmdOrCtrl+Shift+Space): "
            "Control+Shift+space is already taken by another application\n");
  EXPECT_EQ(app_.state<veltora::AppState>().hotkey_unavailable, "CmdOrCtrl+Shift+Space");
  ASSERT_EQ(app_.emitted.size(), 1u);
  EXPECT_EQ(app_.emitted[0].target, "*");
  EXPECT_EQ(app_.emitted[0].event, "hotkey-unavailable");
  // The payload is JSON text, so the string carries its own quotes.
  EXPECT_EQ(app_.emitted[0].payload, "\"CmdOrCtrl+Shift+Space\"");
}

TEST_F(hotkey, after_the_quick_add_window_is_gone_the_hotkey_does_nothing) {
  // No window labelled "quickadd" is added. The main window is there to show that the handler
  // doesn't fall back to another one.
  FakeWindow& main = app_.add_window("main", false);
  veltora::register_quick_add_hotkey(app_);
  xdotool("key ctrl+shift+space");
  spin_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(main.visible);
  EXPECT_EQ(main.shows + main.centres + main.focuses, 0);
}

// ---- the page's one command ------------------------------------------------------------------

fw::Reply invoke(fw::Plugin& plugin, fw::App& app, const std::string& args) {
  // Preset so that a command that never responds yields an error instead of an empty reply. The
  // loop isn't run here, so the command has to answer before its call returns.
  fw::Reply out = std::unexpected(std::string("no answer"));
  fw::Invocation inv;
  inv.window_label = "main";
  inv.command = "global_shortcut.is_registered";
  inv.args_json = args;
  inv.respond = [&](fw::Reply r) { out = std::move(r); };
  plugin.commands.at(inv.command)(app, inv);
  return out;
}

TEST_F(hotkey, the_page_may_only_ask_whether_a_shortcut_is_registered) {
  EXPECT_EQ(plugin_.commands.size(), 1u);
  ASSERT_TRUE(plugin_.commands.contains("global_shortcut.is_registered"));
  EXPECT_EQ(plugin_.name, "global-shortcut");

  EXPECT_EQ(invoke(plugin_, app_, R"({"shortcut":"CmdOrCtrl+Shift+Space"})")->json, "false");
  ASSERT_TRUE(fw::register_global_shortcut(app_, kQuickAdd, recorder()));
  EXPECT_EQ(invoke(plugin_, app_, R"({"shortcut":"CmdOrCtrl+Shift+Space"})")->json, "true");

  auto missing = invoke(plugin_, app_, "{}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "global_shortcut.is_registered: the argument `shortcut` must be a string");
  auto wrong_type = invoke(plugin_, app_, R"({"shortcut":5})");
  ASSERT_FALSE(wrong_type);
  auto bad = invoke(plugin_, app_, R"({"shortcut":"Ctrl+Nope"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid accelerator \"Ctrl+Nope\": unknown key \"Nope\"");
}

// ---- without X11 -----------------------------------------------------------------------------

TEST(hotkey_without_x11, is_reported_unavailable_and_start_up_goes_on) {
  // The threadsafe style runs the binary again for the death test, so GTK state opened by earlier
  // tests isn't inherited. In the child, exit code 2 means that plugin start-up failed, 3 that the
  // state or event was wrong, and 0 that both were right.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process that never opened GTK
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        FakeApp app;
        app.manage(std::make_shared<veltora::AppState>());
        fw::Plugin plugin = fw::global_shortcut_plugin();
        if (!plugin.init(app)) std::exit(2);
        veltora::register_quick_add_hotkey(app);
        bool stored = app.state<veltora::AppState>().hotkey_unavailable == kQuickAdd;
        bool emitted = app.emitted.size() == 1 && app.emitted[0].event == "hotkey-unavailable";
        std::exit(stored && emitted ? 0 : 3);
      },
      ::testing::ExitedWithCode(0),
      "\\[veltora-tasks\\] quick-add hotkey unavailable \\(CmdOrCtrl\\+Shift\\+Space\\): "
      "global shortcuts need an X11 display, and none is open");
}

}  // namespace
