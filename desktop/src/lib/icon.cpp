/*
 * Draws the icon from a character grid, turning each character into four bytes, row by row, so the
 * picture can be edited as text.
 */
#include "lib/icon.hpp"

#include <array>

namespace veltora {

std::vector<std::uint8_t> default_window_icon_rgba() {
  // A violet rounded square with a white check mark; '#' check, '.' background, ' ' clear.
  static constexpr std::array<const char*, 16> kArt = {
      "  ............  ", " .............. ", "................", "................",
      "............##..", "...........###..", "..........###...", "..##.....###....",
      "..###...###.....", "...###.###......", "....#####.......", ".....###........",
      "......#.........", "................", " .............. ", "  ............  ",
  };
  std::vector<std::uint8_t> px;
  px.reserve(kDefaultWindowIconSize * kDefaultWindowIconSize * 4);
  for (const char* row : kArt) {
    // Reads 16 characters whatever the string's length, so each row of the art must keep exactly
    // that many.
    for (int x = 0; x < kDefaultWindowIconSize; ++x) {
      switch (row[x]) {
        case '#': px.insert(px.end(), {0xFF, 0xFF, 0xFF, 0xFF}); break;
        case '.': px.insert(px.end(), {0x6D, 0x4A, 0xFF, 0xFF}); break;
        // Spaces land here and become fully transparent pixels.
        default: px.insert(px.end(), {0, 0, 0, 0}); break;
      }
    }
  }
  return px;
}

}  // namespace veltora
