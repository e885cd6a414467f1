// Window routines and the close hook, over display-free fake windows.
#include "lib/windows.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "support/fake_app.hpp"

namespace {

using veltora::testing::FakeApp;
using veltora::testing::FakeWindow;

// Starting flags of the target window. They are independent: {true, true} is a minimized window
// that still counts as visible, {false, true} one that is hidden and minimized. The cases fill
// them by position, so the field order matters.
struct WindowState {
  bool visible, minimized;
};

// What the target must look like after the routine. {true, false, 1, 1, 0} reads as visible, not
// minimized, shown once, focused once, not centred. The counts are exact, so a repeated or surplus
// call fails a case even when both flags end up right.
struct Outcome {
  bool visible, minimized;
  int shows, focuses, centres;
};

// One row of the table below. Holding the routine as a std::function lets a single test body drive
// all of them, and the name becomes the suffix of the test's name, so it must be unique and
// limited to letters, digits and underscores.
struct RoutineCase {
  std::string name;
  std::function<void(fw::App&)> routine;
  const char* label;  // the window the routine is about
  WindowState before;
  Outcome after;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RoutineCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RoutineCase& c, std::ostream* os) { *os << c.name; }

class window_routines : public ::testing::TestWithParam<RoutineCase> {};

// Both windows exist in each case, so a routine that picks the wrong one is caught by the checks
// on the other window.
TEST_P(window_routines, leave_the_window_as_expected) {
  const RoutineCase& c = GetParam();
  FakeApp app;
  FakeWindow& main = app.add_window("main", false);
  FakeWindow& quick = app.add_window("quickadd", false);
  // The label is a char pointer, so it is wrapped in a string to compare the text and not the
  // address. Any label but "main" selects the quick-add window.
  FakeWindow& target = std::string(c.label) == "main" ? main : quick;
  FakeWindow& other = &target == &main ? quick : main;
  // The flags are assigned directly and not reached through window calls, which keeps the setup
  // out of the counters compared below.
  target.visible = c.before.visible;
  target.minimized = c.before.minimized;

  c.routine(app);

  EXPECT_EQ(target.visible, c.after.visible);
  EXPECT_EQ(target.minimized, c.after.minimized);
  EXPECT_EQ(target.shows, c.after.shows);
  EXPECT_EQ(target.focuses, c.after.focuses);
  EXPECT_EQ(target.centres, c.after.centres);
  // The other window is never touched.
  EXPECT_FALSE(other.visible);
  // The flag alone would miss a focus or centre call sent to the wrong window.
  EXPECT_EQ(other.shows + other.focuses + other.centres, 0);
}

// The toggle rows show that the choice rests on visibility alone: {true, true} becomes {false,
// true}, hidden with the minimized flag left as it was, while {false, true} becomes {true, false}
// with one show and one focus. Showing main repeats the show and focus even when it is already
// visible, and quick add is also centred on each call.
INSTANTIATE_TEST_SUITE_P(all, window_routines,
                         ::testing::Values(RoutineCase{"show_main_hidden",
                                                       veltora::show_main_window,
                                                       "main",
                                                       {false, false},
                                                       {true, false, 1, 1, 0}},
                                           RoutineCase{"show_main_minimized_restores",
                                                       veltora::show_main_window,
                                                       "main",
                                                       {true, true},
                                                       {true, false, 1, 1, 0}},
                                           RoutineCase{"show_main_visible_focuses_again",
                                                       veltora::show_main_window,
                                                       "main",
                                                       {true, false},
                                                       {true, false, 1, 1, 0}},
                                           RoutineCase{"toggle_visible_hides",
                                                       veltora::toggle_main_window,
                                                       "main",
                                                       {true, false},
                                                       {false, false, 0, 0, 0}},
                                           // A minimized window still counts as visible.
                                           RoutineCase{"toggle_minimized_hides",
                                                       veltora::toggle_main_window,
                                                       "main",
                                                       {true, true},
                                                       {false, true, 0, 0, 0}},
                                           RoutineCase{"toggle_hidden_shows_and_focuses",
                                                       veltora::toggle_main_window,
                                                       "main",
                                                       {false, false},
                                                       {true, false, 1, 1, 0}},
                                           RoutineCase{"toggle_hidden_minimized_restores",
                                                       veltora::toggle_main_window,
                                                       "main",
                                                       {false, true},
                                                       {true, false, 1, 1, 0}},
                                           RoutineCase{"quick_add_hidden_centred_shown_focused",
                                                       veltora::show_quick_add,
                                                       "quickadd",
                                                       {false, false},
                                                       {true, false, 1, 1, 1}},
                                           RoutineCase{"quick_add_visible_centred_again",
                                                       veltora::show_quick_add,
                                                       "quickadd",
                                                       {true, false},
                                                       {true, false, 1, 1, 1}},
                                           RoutineCase{"hide_quick_add",
                                                       veltora::hide_quick_add,
                                                       "quickadd",
                                                       {true, false},
                                                       {false, false, 0, 0, 0}},
                                           RoutineCase{"hide_quick_add_hidden_stays_hidden",
                                                       veltora::hide_quick_add,
                                                       "quickadd",
                                                       {false, false},
                                                       {false, false, 0, 0, 0}}),
                         [](const auto& info) { return info.param.name; });

TEST(window_routines_missing, do_nothing_without_their_window) {
  // No quickadd (as after it was closed): the quick-add routines leave main alone.
  FakeApp app;
  // Main starts hidden, so a quick-add routine that fell back to it would change its flag or one
  // of its counters.
  FakeWindow& main = app.add_window("main", false);
  veltora::show_quick_add(app);
  veltora::hide_quick_add(app);
  EXPECT_FALSE(main.visible);
  EXPECT_EQ(main.shows + main.focuses + main.centres, 0);

  // With no windows at all there is nothing to compare: this half passes when the four calls
  // return normally.
  FakeApp empty;
  veltora::show_main_window(empty);
  veltora::toggle_main_window(empty);
  veltora::show_quick_add(empty);
  veltora::hide_quick_add(empty);
}

// Unlike the table, this runs two toggles on the same window, so the second must act on the state
// the first one left.
TEST(window_routines_toggle, two_toggles_bring_main_back) {
  FakeApp app;
  FakeWindow& main = app.add_window("main", true);
  veltora::toggle_main_window(app);
  EXPECT_FALSE(main.visible);
  veltora::toggle_main_window(app);
  EXPECT_TRUE(main.visible);
  // The hiding toggle adds no focus, so the single one counted comes from the toggle that brings
  // the window back.
  EXPECT_EQ(main.focuses, 1);
}

// One event sent to one window. The expected pair is {true, false} when the close is turned into a
// hide, and {false, true} when the event is left alone.
struct CloseCase {
  std::string name;
  const char* label;
  fw::WindowEventKind kind;
  bool prevented;
  bool visible_after;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class close_requested : public ::testing::TestWithParam<CloseCase> {};

// The hook needs only the window and the event, so no app is built. The window starts visible to
// make a hide observable, and the event must start with prevent_default false, because the ignored
// rows expect to read false afterwards.
TEST_P(close_requested, hides_only_main_and_keeps_it) {
  const CloseCase& c = GetParam();
  FakeWindow w(c.label, true);
  fw::WindowEvent ev{c.kind};
  veltora::on_close_requested(w, ev);
  EXPECT_EQ(ev.prevent_default, c.prevented);
  EXPECT_EQ(w.visible, c.visible_after);
  EXPECT_FALSE(w.destroyed);
}

// Both the label and the event kind must match before the hook acts. Each ignored row breaks one
// of the two conditions: "Main" differs only in case, and the resize, focus and destroyed rows
// keep the label but change the kind.
INSTANTIATE_TEST_SUITE_P(
    all, close_requested,
    ::testing::Values(
        CloseCase{"main_close_hides", "main", fw::WindowEventKind::CloseRequested, true, false},
        CloseCase{"quickadd_close_left_to_framework", "quickadd",
                  fw::WindowEventKind::CloseRequested, false, true},
        CloseCase{"label_is_exact", "Main", fw::WindowEventKind::CloseRequested, false, true},
        CloseCase{"main_resize_ignored", "main", fw::WindowEventKind::Resized, false, true},
        CloseCase{"main_focus_ignored", "main", fw::WindowEventKind::Focused, false, true},
        CloseCase{"main_destroyed_ignored", "main", fw::WindowEventKind::Destroyed, false, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
