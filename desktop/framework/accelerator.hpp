// Keyboard accelerators in the global-shortcut syntax: modifiers and one key joined by '+'
// ("CmdOrCtrl+Shift+Space"). Tokens ignore letter case and surrounding blanks. Portable: the
// platform layers map the key codes to their own key names.
//
// Modifiers: Shift; Control, Ctrl; Alt, Option; Super, Cmd, Command, Meta; and CmdOrCtrl,
// CommandOrControl, CommandOrCtrl, CmdOrControl, which mean Control here (Command only on macOS).
// Keys: the key codes below ("KeyA", "Digit1", "Space", "F5", "ArrowUp", "Comma", ...) and the
// short forms "A", "1", ",", "Up", "Esc", "Num0"...
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace fw {

enum Modifier : unsigned {
  kModShift = 1u << 0,
  kModControl = 1u << 1,
  kModAlt = 1u << 2,
  kModSuper = 1u << 3,
};

struct Accelerator {
  unsigned modifiers = 0;  // Modifier bits
  std::string key;         // canonical key code, e.g. "Space", "KeyA", "Digit1", "F5"

  bool operator==(const Accelerator&) const = default;
};

// Parses `text`; a refusal says what is wrong and quotes the text.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// "Control+Shift+Space": modifiers in a fixed order, then the key code.
std::string format_accelerator(const Accelerator& accelerator);

// Every canonical key code the parser produces.
std::span<const std::string_view> accelerator_key_codes();

}  // namespace fw
