// The accelerator parser, and the X11 names its key codes map to.
#include "framework/accelerator.hpp"

#include <X11/Xlib.h>
// Xlib macros that clash with GoogleTest names.
#undef None
#undef Bool
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "framework/linux/x11_hotkey.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Valid {
  const char* text;
  unsigned modifiers;
  const char* key;
};
void PrintTo(const Valid& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class accelerator_valid : public ::testing::TestWithParam<Valid> {};

TEST_P(accelerator_valid, parses) {
  const Valid& v = GetParam();
  auto a = fw::parse_accelerator(v.text);
  ASSERT_TRUE(a.has_value()) << v.text << ": " << a.error();
  EXPECT_EQ(a->modifiers, v.modifiers) << v.text;
  EXPECT_EQ(a->key, v.key) << v.text;
}

INSTANTIATE_TEST_SUITE_P(
    table, accelerator_valid,
    ::testing::Values(Valid{"CmdOrCtrl+Shift+Space", fw::kModControl | fw::kModShift, "Space"},
                      Valid{"cmdorctrl+shift+space", fw::kModControl | fw::kModShift, "Space"},
                      Valid{"CommandOrControl+F12", fw::kModControl, "F12"},
                      Valid{"CommandOrCtrl+Digit0", fw::kModControl, "Digit0"},
                      Valid{"CmdOrControl+Q", fw::kModControl, "KeyQ"},
                      Valid{" Ctrl + Alt + t ", fw::kModControl | fw::kModAlt, "KeyT"},
                      Valid{"Control+Option+KeyZ", fw::kModControl | fw::kModAlt, "KeyZ"},
                      Valid{"Super+1", fw::kModSuper, "Digit1"},
                      Valid{"Cmd+Shift+F24", fw::kModSuper | fw::kModShift, "F24"},
                      Valid{"Command+Meta+Enter", fw::kModSuper, "Enter"},
                      Valid{"Shift+,", fw::kModShift, "Comma"},
                      Valid{"Alt+Up", fw::kModAlt, "ArrowUp"},
                      Valid{"Ctrl+PageDown", fw::kModControl, "PageDown"},
                      Valid{"Ctrl+\\", fw::kModControl, "Backslash"},
                      Valid{"Ctrl+`", fw::kModControl, "Backquote"},
                      Valid{"Alt+Num5", fw::kModAlt, "Numpad5"},
                      Valid{"Shift+NumpadPlus", fw::kModShift, "NumpadAdd"},
                      Valid{"VolumeUp", 0, "AudioVolumeUp"}, Valid{"Esc", 0, "Escape"},
                      Valid{"Shift+Shift+A", fw::kModShift, "KeyA"},
                      // The key need not come last.
                      Valid{"Space+Ctrl", fw::kModControl, "Space"}));

struct Invalid {
  const char* text;
  const char* cause;
};
void PrintTo(const Invalid& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class accelerator_invalid : public ::testing::TestWithParam<Invalid> {};

TEST_P(accelerator_invalid, is_refused_with_its_cause) {
  const Invalid& v = GetParam();
  auto a = fw::parse_accelerator(v.text);
  ASSERT_FALSE(a.has_value()) << v.text;
  EXPECT_THAT(a.error(), StartsWith("invalid accelerator \"" + std::string(v.text) + "\": "));
  EXPECT_THAT(a.error(), HasSubstr(v.cause));
}

INSTANTIATE_TEST_SUITE_P(
    table, accelerator_invalid,
    ::testing::Values(Invalid{"", "it is empty"}, Invalid{"   ", "it is empty"},
                      Invalid{"Ctrl+", "it has an empty part"},
                      Invalid{"+A", "it has an empty part"},
                      Invalid{"Ctrl++A", "it has an empty part"},
                      Invalid{"Ctrl+Shift", "it has no key, only modifiers"},
                      Invalid{"CmdOrCtrl", "it has no key, only modifiers"},
                      Invalid{"Ctrl+A+B", "it names more than one key"},
                      Invalid{"Space+Space", "it names more than one key"},
                      Invalid{"Ctrl+Foo", "unknown key \"Foo\""},
                      Invalid{"Hyper+A", "unknown key \"Hyper\""},
                      Invalid{"Ctrl+F25", "unknown key \"F25\""},
                      Invalid{"Ctrl+Shift+Spacebar", "unknown key \"Spacebar\""},
                      Invalid{"Ctrl+AB", "unknown key \"AB\""},
                      Invalid{"Ctrl-Shift-Space", "unknown key \"Ctrl-Shift-Space\""}));

TEST(accelerator_format, names_modifiers_in_a_fixed_order) {
  auto a = fw::parse_accelerator("shift+cmdorctrl+space");
  ASSERT_TRUE(a);
  EXPECT_EQ(fw::format_accelerator(*a), "Control+Shift+Space");
  auto b = fw::parse_accelerator("Super+Alt+Shift+Ctrl+k");
  ASSERT_TRUE(b);
  EXPECT_EQ(fw::format_accelerator(*b), "Control+Shift+Alt+Super+KeyK");
}

TEST(accelerator_format, equal_accelerators_compare_equal) {
  EXPECT_EQ(*fw::parse_accelerator("CmdOrCtrl+Shift+Space"),
            *fw::parse_accelerator("Shift+Control+space"));
  EXPECT_NE(*fw::parse_accelerator("Ctrl+Space"), *fw::parse_accelerator("Ctrl+Shift+Space"));
}

TEST(accelerator_x11, every_key_code_has_an_x_keysym) {
  for (std::string_view code : fw::accelerator_key_codes()) {
    std::string_view name = fw::x11::keysym_name(code);
    ASSERT_FALSE(name.empty()) << code;
    EXPECT_NE(XStringToKeysym(std::string(name).c_str()), static_cast<KeySym>(NoSymbol))
        << code << " -> " << name;
  }
}

TEST(accelerator_x11, describes_the_quick_add_combination_the_x_way) {
  EXPECT_EQ(fw::x11::describe(*fw::parse_accelerator("CmdOrCtrl+Shift+Space")),
            "Control+Shift+space");
  EXPECT_EQ(fw::x11::describe(*fw::parse_accelerator("Alt+Super+a")), "Alt+Super+a");
  EXPECT_EQ(fw::x11::describe(*fw::parse_accelerator("Ctrl+PageUp")), "Control+Prior");
}

}  // namespace
