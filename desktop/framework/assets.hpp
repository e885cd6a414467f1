// The embedded front end: a constant table of Brotli-compressed files, and the file server of the
// local origin that answers every page request from it. Portable: no GTK in here; the GTK scheme
// handler turns an AssetResponse into a WebKit response.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw {

// The origin under which both web views load the page.
inline constexpr std::string_view kLocalOrigin = "app://localhost";

struct EmbeddedFile {
  std::string_view key;                    // "/" + path relative to the front-end output folder
  std::span<const unsigned char> content;  // a Brotli stream of the file's exact bytes
  // Decompressed size when known (the build tool records it; 0 = unknown). Lets the server
  // allocate the answer once instead of growing it; a stream that disagrees is refused.
  std::size_t size = 0;
};

struct EmbeddedFileTable {
  std::span<const EmbeddedFile> files;
  // "'sha256-<base64>'" for each script file, ordered by key. Unused while no policy is
  // configured, kept so a policy can be added without changing the build tool.
  std::span<const std::string_view> script_hashes;
};

struct AssetResponse {
  std::string body;          // decompressed bytes
  std::string content_type;  // "text/html", "text/javascript", "application/font-woff", ...
  std::string served_key;    // the table key that answered (after the fallbacks)
};

// Answers one request of the local origin. The URL may be absolute ("app://localhost/x?y") or
// just the path ("/x?y"). Paths that name no file get "/index.html"; the error text comes back
// only when the table has no "/index.html" either, or a stream does not decompress.
std::expected<AssetResponse, std::string> serve_embedded(const EmbeddedFileTable& table,
                                                         std::string_view request_url);

// The only header our responses carry besides the content type.
std::vector<std::pair<std::string, std::string>> asset_response_headers(
    std::string_view local_origin);

// Steps of serve_embedded, exposed for tests and the scheme handler's diagnostics.
// The table key that a request URL asks for, before the fallbacks.
std::string asset_key_for_url(std::string_view request_url);
// Percent-decoding whose result is valid UTF-8 (ill-formed sequences become U+FFFD).
std::string percent_decode_lossy(std::string_view text);
// A content type from the bytes' signature, or empty when they have none we know.
std::string_view sniff_content_type(std::string_view bytes);
// A content type from the path's extension ("application/octet-stream" when unknown).
std::string_view content_type_for_path(std::string_view path);
// Decompresses a whole Brotli stream; fails on a corrupt or truncated stream, on data after its
// end, and when `expected_size` is not 0 and differs from the decompressed size.
std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> stream,
                                                          std::size_t expected_size = 0);

}  // namespace fw

namespace veltora::generated {
// Defined in the source that embed_assets generates from the front-end build.
const fw::EmbeddedFileTable& embedded_files();
}  // namespace veltora::generated
