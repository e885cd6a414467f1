/*
 * Turns shortcut text into modifier bits plus one canonical key code, and turns that value back
 * into text. parse_accelerator cuts the text at each '+', tries a token against the modifier table
 * first and then hands it to key_code, which looks through the generated letter, digit and
 * function-key codes and then the named keys. Those two key sources also feed
 * accelerator_key_codes, so a key added to either becomes both parseable and listed. The generated
 * list and the listing are built on first use and stay unchanged afterwards.
 */
#include "framework/accelerator.hpp"

#include <array>
#include <vector>

namespace fw {
namespace {

// One key with its canonical spelling. Parsing accepts the code or an alias in any letter case,
// but the result carries `code` exactly as written here.
struct NamedKey {
  std::string_view code;
  std::array<std::string_view, 3> aliases;  // empty entries unused
};

// Keys other than letters, digits and function keys, with their accepted short forms.
constexpr NamedKey kNamedKeys[] = {
    {"Space", {}},
    {"Enter", {"Return"}},
    {"Tab", {}},
    {"Escape", {"Esc"}},
    {"Backspace", {}},
    {"Delete", {"Del"}},
    {"Insert", {}},
    {"Home", {}},
    {"End", {}},
    {"PageUp", {}},
    {"PageDown", {}},
    {"ArrowUp", {"Up"}},
    {"ArrowDown", {"Down"}},
    {"ArrowLeft", {"Left"}},
    {"ArrowRight", {"Right"}},
    {"Comma", {","}},
    {"Period", {"."}},
    {"Slash", {"/"}},
    {"Semicolon", {";"}},
    {"Quote", {"'"}},
    {"BracketLeft", {"["}},
    {"BracketRight", {"]"}},
    {"Backslash", {"\\"}},
    {"Minus", {"-"}},
    {"Equal", {"="}},
    {"Backquote", {"`"}},
    {"CapsLock", {}},
    {"NumLock", {}},
    {"ScrollLock", {}},
    {"PrintScreen", {}},
    {"Pause", {}},
    {"Numpad0", {"Num0"}},
    {"Numpad1", {"Num1"}},
    {"Numpad2", {"Num2"}},
    {"Numpad3", {"Num3"}},
    {"Numpad4", {"Num4"}},
    {"Numpad5", {"Num5"}},
    {"Numpad6", {"Num6"}},
    {"Numpad7", {"Num7"}},
    {"Numpad8", {"Num8"}},
    {"Numpad9", {"Num9"}},
    {"NumpadAdd", {"NumAdd", "NumpadPlus", "NumPlus"}},
    {"NumpadSubtract", {"NumSubtract"}},
    {"NumpadMultiply", {"NumMultiply"}},
    {"NumpadDivide", {"NumDivide"}},
    {"NumpadDecimal", {"NumDecimal"}},
    {"NumpadEnter", {"NumEnter"}},
    {"NumpadEqual", {"NumEqual"}},
    {"AudioVolumeUp", {"VolumeUp"}},
    {"AudioVolumeDown", {"VolumeDown"}},
    {"AudioVolumeMute", {"VolumeMute"}},
    {"MediaPlay", {}},
    {"MediaPause", {}},
    {"MediaPlayPause", {}},
    {"MediaStop", {}},
    {"MediaTrackNext", {}},
    {"MediaTrackPrevious", {}},
};

struct NamedModifier {
  std::string_view name;
  unsigned bit;
};

// Several names share a bit, so the spelling used is lost in parsing: "Cmd+A" and "Meta+A" give
// equal accelerators, and both are formatted as "Super+KeyA".
constexpr NamedModifier kModifiers[] = {
    {"Shift", kModShift},
    {"Control", kModControl},
    {"Ctrl", kModControl},
    {"Alt", kModAlt},
    {"Option", kModAlt},
    {"Super", kModSuper},
    {"Cmd", kModSuper},
    {"Command", kModSuper},
    {"Meta", kModSuper},
    {"CmdOrCtrl", kModControl},
    {"CommandOrControl", kModControl},
    {"CommandOrCtrl", kModControl},
    {"CmdOrControl", kModControl},
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Builds the 60 regular codes once: KeyA to KeyZ, Digit0 to Digit9 and F1 to F24.
// accelerator_key_codes keeps views into these strings, so the list must not be changed after it
// is built.
const std::vector<std::string>& generated_codes() {
  static const std::vector<std::string> codes = [] {
    std::vector<std::string> out;
    for (char c = 'A'; c <= 'Z'; ++c) out.push_back(std::string("Key") + c);
    for (char c = '0'; c <= '9'; ++c) out.push_back(std::string("Digit") + c);
    for (int n = 1; n <= 24; ++n) out.push_back("F" + std::to_string(n));
    return out;
  }();
  return codes;
}

// The canonical code of a key token, or empty when the token names no key.
std::string key_code(std::string_view token) {
  // One character is a short form only when it is a letter or digit: "a" gives "KeyA" and "7"
  // gives "Digit7". Others, such as ",", fall through to the aliases below.
  if (token.size() == 1) {
    char c = lower(token[0]);
    if (c >= 'a' && c <= 'z') return std::string("Key") + static_cast<char>(c - 'a' + 'A');
    if (c >= '0' && c <= '9') return std::string("Digit") + c;
  }
  for (const auto& code : generated_codes())
    if (same_text(token, code)) return code;
  for (const auto& k : kNamedKeys) {
    if (same_text(token, k.code)) return std::string(k.code);
    // Unused alias slots are empty and are skipped, so an empty token can never match one of them.
    for (auto alias : k.aliases)
      if (!alias.empty() && same_text(token, alias)) return std::string(k.code);
  }
  return {};
}

}  // namespace

// Modifiers may stand before or after the key, and repeating one changes nothing because the bits
// are ORed together. "a + ctrl" therefore parses to KeyA with the Control bit.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  auto refuse = [&](const std::string& why) {
    return std::unexpected("invalid accelerator \"" + std::string(text) + "\": " + why);
  };
  if (trim(text).empty()) return refuse("it is empty");
  Accelerator out;
  bool have_key = false;
  size_t start = 0;
  for (;;) {
    size_t plus = text.find('+', start);
    std::string_view token =
        trim(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    // Since '+' is only a separator, "Ctrl+" and "Ctrl++" both end up here with an empty token.
    // The plus key of the number pad has to be written by name, as "NumpadAdd" or "NumPlus".
    if (token.empty()) return refuse("it has an empty part");
    bool is_modifier = false;
    for (const auto& m : kModifiers) {
      if (same_text(token, m.name)) {
        out.modifiers |= m.bit;
        is_modifier = true;
        break;
      }
    }
    if (!is_modifier) {
      std::string code = key_code(token);
      if (code.empty()) return refuse("unknown key \"" + std::string(token) + "\"");
      // The token is checked for being a known key first, so "A+Foo" reports the unknown key,
      // while "A+B" reports more than one key.
      if (have_key) return refuse("it names more than one key");
      out.key = std::move(code);
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return refuse("it has no key, only modifiers");
  return out;
}

// Appends `key` unchecked. For a value that came from parse_accelerator, parsing the result again
// gives an equal accelerator.
std::string format_accelerator(const Accelerator& a) {
  std::string out;
  if (a.modifiers & kModControl) out += "Control+";
  if (a.modifiers & kModShift) out += "Shift+";
  if (a.modifiers & kModAlt) out += "Alt+";
  if (a.modifiers & kModSuper) out += "Super+";
  return out + a.key;
}

std::span<const std::string_view> accelerator_key_codes() {
  static const std::vector<std::string_view> codes = [] {
    std::vector<std::string_view> out;
    // The views point into the static strings of generated_codes and into the literals of
    // kNamedKeys, both of which outlive the returned span.
    for (const auto& c : generated_codes()) out.push_back(c);
    for (const auto& k : kNamedKeys) out.push_back(k.code);
    return out;
  }();
  return codes;
}

}  // namespace fw
