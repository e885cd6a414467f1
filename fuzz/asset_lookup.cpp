// The local origin's file server, fed request URLs from the page: the key is always a "/" path
// of valid UTF-8, percent-decoding undoes percent-encoding, every request is answered from the
// table (falling back to "/index.html"), and Brotli streams decode to what was encoded.
#include <brotli/encode.h>

#include <array>
#include <string>
#include <vector>

#include "framework/assets.hpp"
#include "fuzz_check.hpp"

namespace {

std::vector<unsigned char> compress(std::string_view bytes) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t size = out.size();
  FUZZ_CHECK(BrotliEncoderCompress(1, 16, BROTLI_MODE_GENERIC, bytes.size(),
                                   reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                   out.data()) == BROTLI_TRUE);
  out.resize(size);
  return out;
}

struct Table {
  std::vector<std::pair<std::string, std::string>> sources = {
      {"/index.html", "<!DOCTYPE html><html><body>app</body></html>"},
      {"/assets/index-1a2b.js", "console.log('x')"},
      {"/assets/index-1a2b.css", "body{}"},
      {"/settings/index.html", "<html>settings</html>"},
      {"/caf\xC3\xA9 menu.txt", "menu"},
      {"/100%.png", "\x89PNG\r\n\x1a\n...."},
  };
  std::vector<std::vector<unsigned char>> streams;
  std::vector<fw::EmbeddedFile> files;
  fw::EmbeddedFileTable table;
  Table() {
    for (const auto& [key, body] : sources) streams.push_back(compress(body));
    for (std::size_t i = 0; i < sources.size(); ++i)
      files.push_back({sources[i].first, streams[i], sources[i].second.size()});
    table.files = files;
  }
};

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Table t;
  const std::string_view text = fuzz::as_text(data, size);

  const std::string key = fw::asset_key_for_url(text);
  FUZZ_CHECK(!key.empty() && key.front() == '/');
  FUZZ_CHECK(fuzz::is_utf8(key));
  FUZZ_CHECK(key.find_first_of("?#") == std::string::npos ||
             text.find("%3") != std::string_view::npos ||
             text.find("%2") != std::string_view::npos);

  auto response = fw::serve_embedded(t.table, text);
  FUZZ_CHECK(response.has_value());
  bool known = false;
  for (std::size_t i = 0; i < t.sources.size(); ++i) {
    if (t.sources[i].first == response->served_key) {
      known = true;
      FUZZ_CHECK(response->body == t.sources[i].second);
    }
  }
  FUZZ_CHECK(known);
  FUZZ_CHECK(!response->content_type.empty());
  // A key that names a file is answered by that file, never by a fallback.
  for (const auto& source : t.sources)
    if (source.first == key) FUZZ_CHECK(response->served_key == key);

  const std::string decoded = fw::percent_decode_lossy(text);
  FUZZ_CHECK(fuzz::is_utf8(decoded));
  if (fuzz::is_utf8(text)) {
    FUZZ_CHECK(fw::percent_decode_lossy(percent_encode(text)) == text);
    if (text.find('%') == std::string_view::npos) FUZZ_CHECK(decoded == text);
  }

  // The bytes as a Brotli stream (corrupt ones fail cleanly), and as content to round-trip.
  const std::span<const unsigned char> raw(data, size);
  auto any = fw::brotli_decompress(raw);
  if (any) {
    auto sized = fw::brotli_decompress(raw, any->size());
    FUZZ_CHECK(sized && *sized == *any);
  }
  if (size <= 4096) {
    const auto stream = compress(text);
    auto back = fw::brotli_decompress(stream);
    FUZZ_CHECK(back && *back == text);
    auto sized = fw::brotli_decompress(stream, size + 1);
    FUZZ_CHECK(!sized);
  }
  return 0;
}
