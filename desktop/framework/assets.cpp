/*
 * Answers page requests from a table of Brotli-compressed files held in memory. serve_embedded
 * turns the URL into a table key, tries that key and then its fallbacks, decompresses the entry it
 * finds, and picks a content type from the bytes before it looks at the path. The decoder draws
 * its memory through a per-thread arena, which is the one piece of state that outlives a call; the
 * rest works on its arguments alone. Failures come back as error text in std::expected.
 */
#include "framework/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace fw {
namespace {

// Folds ASCII letters only, so bytes from 0x80 up must match exactly and the locale plays no part.
// The size test has to come first: this form of std::equal takes no end for `b` and would read
// past a shorter one.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) {
             return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
           };
           return lower(x) == lower(y);
         });
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// -1 marks a character that is no hex digit, so callers must test the sign before using the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends `bytes` as UTF-8, replacing each maximal ill-formed subpart with U+FFFD (the same
// replacement browsers and most URL libraries make).
void append_utf8_lossy(std::string& out, std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b0 = p[i];
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0));
      ++i;
      continue;
    }
    std::size_t width = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      width = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      width = 3;
      // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one above 0x9F
      // would encode a surrogate (U+D800 to U+DFFF).
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      width = 4;
      // The same for four bytes: 0xF0 needs at least 0x90 to avoid an overlong form, and 0xF4 at
      // most 0x8F to stay within U+10FFFF.
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      out.append(kReplacement);
      ++i;
      continue;
    }
    // k counts the bytes accepted so far, lead byte included. The loop stops early at a byte that
    // does not fit or at the end of the input.
    std::size_t k = 1;
    for (; k < width && i + k < n; ++k) {
      const unsigned char b = p[i + k];
      const bool ok = (k == 1) ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!ok) break;
    }
    if (k == width) {
      out.append(bytes.substr(i, width));
    } else {
      out.append(kReplacement);
    }
    // Steps over the accepted bytes only, so the byte that broke the sequence is examined again as
    // a possible start: E2 82 41 gives one U+FFFD and then "A". k is at least 1, so the outer loop
    // always advances.
    i += k;
  }
}

// Compares keys exactly, letter case included, and returns the first match as a pointer into the
// table's own storage, or nullptr.
const EmbeddedFile* find_file(const EmbeddedFileTable& table, std::string_view key) {
  for (const auto& file : table.files) {
    if (file.key == key) return &file;
  }
  return nullptr;
}

// The extension of the last path segment, lower case; empty when it has none.
std::string path_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A trailing dot counts as no extension. "app.js.map" yields "map", and a name such as ".js"
  // yields "js".
  if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
  std::string ext(name.substr(dot + 1));
  for (auto& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return ext;
}

bool has_prefix(std::string_view bytes, std::string_view magic, std::size_t at = 0) {
  // The size test also guards substr, which throws when `at` lies past the end.
  return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

// HTML signatures as browsers sniff them: after optional leading white space, one of these
// tags (any letter case) followed by a space or '>'.
bool looks_like_html(std::string_view bytes) {
  static constexpr std::array<std::string_view, 17> kTags = {"<!DOCTYPE HTML",
                                                             "<HTML",
                                                             "<HEAD",
                                                             "<SCRIPT",
                                                             "<IFRAME",
                                                             "<H1",
                                                             "<DIV",
                                                             "<FONT",
                                                             "<TABLE",
                                                             "<A",
                                                             "<STYLE",
                                                             "<TITLE",
                                                             "<B",
                                                             "<BODY",
                                                             "<BR",
                                                             "<P",
                                                             "<!--"};
  std::size_t i = 0;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' ||
                              bytes[i] == '\r' || bytes[i] == '\f')) {
    ++i;
  }
  const auto rest = bytes.substr(i);
  for (auto tag : kTags) {
    // The strict comparison guarantees that a character follows the tag, so rest[tag.size()] is in
    // range. That character is also what keeps "<B" from matching "<BODY", so the order of kTags
    // does not matter.
    if (rest.size() > tag.size() && istarts_with(rest, tag)) {
      const char next = rest[tag.size()];
      if (next == ' ' || next == '>') return true;
    }
  }
  return false;
}

// Decoder memory. The ring buffer is the decoder's one large allocation (about the file's size,
// bounded by the stream's window). A thread serves one request at a time, so it keeps its largest
// ring buffer for the next request: mapping and faulting in fresh pages for it was most of the
// time spent serving the main script.
struct DecoderArena {
  void* block = nullptr;
  std::size_t size = 0;
  // True while a decoder holds `block`. Until it is cleared, the block must be neither handed out
  // again nor replaced.
  bool in_use = false;
  DecoderArena() = default;
  // The arena owns `block`; a copy would free it a second time.
  DecoderArena(const DecoderArena&) = delete;
  DecoderArena& operator=(const DecoderArena&) = delete;
  ~DecoderArena() { std::free(block); }
};
// Smaller requests go straight to malloc, so they cannot occupy the block before the ring buffer
// asks for it.
constexpr std::size_t kArenaMin = std::size_t{64} * 1024;
constexpr std::size_t kArenaMax =
    std::size_t{8} * 1024 * 1024;  // never keep more than this per thread
// Being per thread, the arena needs no lock, but a decoder has to be created and destroyed on the
// same thread. brotli_decompress ensures this by keeping its decoder local.
thread_local DecoderArena t_arena;

void* arena_alloc(void* opaque, std::size_t size) {
  auto& arena = *static_cast<DecoderArena*>(opaque);
  if (size < kArenaMin || size > kArenaMax || arena.in_use) return std::malloc(size);
  // Replaces a block that is too small with free and malloc instead of realloc, since its old
  // contents need no copying. A larger block is reused as it is: after a 2 MiB request, one for
  // 512 KiB gets the same block.
  if (arena.size < size) {
    std::free(arena.block);
    arena.block = std::malloc(size);
    // A failed allocation records size 0, so the next request tries again instead of receiving a
    // null block.
    arena.size = arena.block != nullptr ? size : 0;
    if (arena.block == nullptr) return nullptr;
  }
  arena.in_use = true;
  return arena.block;
}

void arena_free(void* opaque, void* address) {
  auto& arena = *static_cast<DecoderArena*>(opaque);
  // The address alone tells the kept block from plain malloc memory. The block is only marked free
  // here and stays allocated for the next decoder; anything else, null included, goes to
  // std::free.
  if (address != nullptr && address == arena.block) {
    arena.in_use = false;
    return;
  }
  std::free(address);
}

}  // namespace

// Works in two passes because one character may be spread over several escapes: "%C3%A9" first
// becomes the bytes C3 A9, and only together do they form a valid character. A "+" stays a plus
// sign.
std::string percent_decode_lossy(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text. A cut-off "%4" at the end, or an escape with other
    // characters such as "%zz", is copied literally.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // For "%2F" this is 2 * 16 + 15 = 47, the slash.
        raw.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    raw.push_back(text[i]);
  }
  std::string out;
  out.reserve(raw.size());
  append_utf8_lossy(out, raw);
  return out;
}

std::string asset_key_for_url(std::string_view url) {
  // Query and fragment go before decoding, so an escaped "%3F" or "%23" remains part of the file
  // name.
  url = url.substr(0, url.find_first_of("?#"));

  // What follows the origin is the path. Requests normally come absolute from the web view;
  // a bare path is taken as it is.
  std::string_view path = url;
  if (istarts_with(url, kLocalOrigin) &&
      (url.size() == kLocalOrigin.size() || url[kLocalOrigin.size()] == '/')) {
    path = url.substr(kLocalOrigin.size());
  } else if (const auto scheme_end = url.find("://");
             scheme_end != std::string_view::npos && url.find('/') > scheme_end) {
    const auto path_start = url.find('/', scheme_end + 3);
    path = path_start == std::string_view::npos ? std::string_view{} : url.substr(path_start);
  }

  // Removes one slash only, and before decoding, so an escaped "%2F" at the end survives.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  if (decoded.empty()) {
    decoded = "index.html";
  } else if (decoded.front() == '/') {
    // One leading slash is dropped here and one is added below, so "a/b" and "/a/b" give the same
    // key.
    decoded.erase(0, 1);
  }
  return "/" + decoded;
}

// The returned views point at string literals and stay valid after `b` is gone.
std::string_view sniff_content_type(std::string_view b) {
  if (has_prefix(b, "wOFF") || has_prefix(b, "wOF2")) return "application/font-woff";
  if (has_prefix(b, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (has_prefix(b, "\xFF\xD8\xFF")) return "image/jpeg";
  if (has_prefix(b, "GIF87a") || has_prefix(b, "GIF89a")) return "image/gif";
  // RIFF is a general container: bytes 4 to 7 hold a length, and the format's name follows at
  // offset 8.
  if (has_prefix(b, "RIFF") && has_prefix(b, "WEBP", 8)) return "image/webp";
  if (has_prefix(b, "ftypavif", 4)) return "image/avif";
  // The explicit length is needed because the literal starts with a zero byte. Without it the view
  // would be empty and match every input.
  if (has_prefix(b, std::string_view("\0\0\1\0", 4))) return "image/vnd.microsoft.icon";
  if (has_prefix(b, "%PDF-")) return "application/pdf";
  if (has_prefix(b, std::string_view("\0asm", 4))) return "application/wasm";
  if (has_prefix(b, "OTTO")) return "font/otf";
  if (has_prefix(b, std::string_view("\0\1\0\0\0", 5))) return "font/ttf";
  if (looks_like_html(b)) return "text/html";
  return {};
}

std::string_view content_type_for_path(std::string_view path) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr std::array<Entry, 24> kTypes = {{
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"html", "text/html"},
      {"htm", "text/html"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/vnd.microsoft.icon"},
      {"woff", "application/font-woff"},
      {"woff2", "application/font-woff"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain"},
      {"csv", "text/csv"},
      {"xml", "application/xml"},
  }};
  // path_extension returns lower case, so entries in kTypes must be lower case to be found.
  const auto ext = path_extension(path);
  for (const auto& entry : kTypes) {
    if (entry.ext == ext) return entry.type;
  }
  return "application/octet-stream";
}

std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> stream,
                                                          std::size_t expected_size) {
  // Destroys the decoder on every return path, which also gives the arena block back.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(&arena_alloc, &arena_free, &t_arena),
      &BrotliDecoderDestroyInstance);
  if (!state) return std::unexpected(std::string("cannot create a Brotli decoder"));

  std::string out;
  // Without a recorded size, guess four to one (text) and double when that is short.
  out.resize(expected_size != 0 ? expected_size : std::max<std::size_t>(stream.size() * 4, 4096));
  std::size_t produced = 0;
  std::size_t avail_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  for (;;) {
    std::size_t avail_out = out.size() - produced;
    // Worked out anew on each pass, because the resize below may move the buffer.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + produced;
    const auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out,
                                                      &next_out, nullptr);
    produced = out.size() - avail_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return std::unexpected(std::string("data after the end of the stream"));
        // With a recorded size the buffer is exactly that long, so a mismatch here means the
        // stream came out shorter; a longer one ends in the next case.
        if (expected_size != 0 && produced != expected_size) {
          return std::unexpected("stream holds " + std::to_string(produced) + " bytes, not " +
                                 std::to_string(expected_size));
        }
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        if (expected_size != 0) {
          return std::unexpected("stream holds more than " + std::to_string(expected_size) +
                                 " bytes");
        }
        // The first guess is at least 4096 bytes, so doubling never starts from zero. A 1000-byte
        // stream gets 4096, then 8192, and so on.
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // All of the stream was handed over: it is cut short.
        return std::unexpected(std::string("truncated stream"));
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::unexpected(
            std::string(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get()))));
    }
  }
}

std::expected<AssetResponse, std::string> serve_embedded(const EmbeddedFileTable& table,
                                                         std::string_view request_url) {
  const std::string key = asset_key_for_url(request_url);

  // For "/about" the order is "/about", "/about.html", "/about/index.html", "/index.html". An
  // exact key must come first, or a page could hide a file of the same name.
  const EmbeddedFile* file = find_file(table, key);
  if (file == nullptr) file = find_file(table, key + ".html");
  if (file == nullptr) file = find_file(table, key + "/index.html");
  if (file == nullptr) file = find_file(table, "/index.html");
  if (file == nullptr) {
    return std::unexpected("no embedded file for " + key + " and no /index.html to fall back to");
  }

  auto body = brotli_decompress(file->content, file->size);
  if (!body) {
    return std::unexpected("embedded file " + std::string(file->key) +
                           " does not decompress: " + body.error());
  }

  AssetResponse response;
  response.served_key = std::string(file->key);
  // The bytes win over the path: a request for a missing "/app.js" that falls back to an HTML page
  // is labelled text/html, not as a script.
  std::string_view type = sniff_content_type(*body);
  if (type.empty()) {
    // The requested path decides; a path without a known extension that was answered by a
    // fallback takes the type of the file that answered.
    type = content_type_for_path(key);
    // The second test separates no extension from an unknown one: "/data" answered by "/data.html"
    // takes the type of the latter, while "/a.xyz" stays application/octet-stream.
    if (type == "application/octet-stream" && path_extension(key).empty()) {
      type = content_type_for_path(file->key);
    }
  }
  response.content_type = std::string(type);
  response.body = std::move(*body);
  return response;
}

std::vector<std::pair<std::string, std::string>> asset_response_headers(
    std::string_view local_origin) {
  return {{"Access-Control-Allow-Origin", std::string(local_origin)}};
}

}  // namespace fw
