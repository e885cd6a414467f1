// The program's 16 x 16 window and tray icon as raw RGBA pixels (rows from the top).
#pragma once

#include <cstdint>
#include <vector>

namespace veltora {

inline constexpr int kDefaultWindowIconSize = 16;

// 1,024 bytes: red, green, blue, alpha per pixel.
std::vector<std::uint8_t> default_window_icon_rgba();

}  // namespace veltora
