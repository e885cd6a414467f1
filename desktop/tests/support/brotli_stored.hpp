// A valid Brotli stream of any bytes, made only of uncompressed meta-blocks (RFC 7932 section
// 9.2), so that tests can build an embedded file table without an encoder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace testsupport {

inline std::vector<unsigned char> brotli_stored(std::string_view data) {
  std::vector<unsigned char> out;
  std::uint32_t acc = 0;
  int bits = 0;
  auto put = [&](std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      acc |= ((value >> i) & 1u) << bits;
      if (++bits == 8) {
        out.push_back(static_cast<unsigned char>(acc));
        acc = 0;
        bits = 0;
      }
    }
  };
  auto align = [&] {
    if (bits > 0) put(0, 8 - bits);
  };
  put(0, 1);  // WBITS: 16
  for (std::size_t pos = 0; pos < data.size();) {
    const std::size_t len = std::min<std::size_t>(65536, data.size() - pos);
    put(0, 1);                                     // ISLAST
    put(0, 2);                                     // MNIBBLES: 4
    put(static_cast<std::uint32_t>(len - 1), 16);  // MLEN - 1
    put(1, 1);                                     // ISUNCOMPRESSED
    align();
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
               data.begin() + static_cast<std::ptrdiff_t>(pos + len));
    pos += len;
  }
  put(1, 1);  // ISLAST
  put(1, 1);  // ISLASTEMPTY
  align();
  return out;
}

}  // namespace testsupport
