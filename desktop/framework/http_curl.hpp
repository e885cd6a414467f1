// libcurl plumbing shared by the HTTP plugin and the shell's byte download: handle ownership,
// request-header lines, response-head parsing and the redirect rules both follow.
// Portable and display-free.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw::http {

// curl_global_init, once per process (safe from any thread).
void ensure_curl_initialised();

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct ShareDeleter {
  void operator()(CURLSH* h) const { curl_share_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

bool iequals(std::string_view a, std::string_view b);

// A header name or method: an HTTP token (letters, digits and !#$%&'*+-.^_`|~).
bool is_token(std::string_view text);
// A header value that cannot split the request: no CR, LF or NUL.
bool is_valid_header_value(std::string_view value);

// Adds one request header line. An empty value is written "Name;", the form in which curl sends
// an empty header instead of dropping it.
std::expected<void, std::string> append_header(HeaderList& list, std::string_view name,
                                               std::string_view value);

// Response heads, as curl's header callback delivers them line by line.
bool is_status_line(std::string_view line);
bool is_blank_line(std::string_view line);
// "HTTP/1.1 404 Not Found\r\n" -> "Not Found"; HTTP/2 has none ("").
std::string reason_phrase(std::string_view status_line);
// "Name: value\r\n" -> {"Name", "value"} with the value's surrounding blanks trimmed.
std::optional<std::pair<std::string, std::string>> parse_header_line(std::string_view line);
// A line that continues the previous header's value (obsolete folding).
bool is_continuation_line(std::string_view line);
std::string trim(std::string_view text);

// Redirects.
inline constexpr int kMaxRedirects = 10;
// 301, 302, 303, 307 and 308 are followed; every other status is a final answer.
bool is_followed_redirect(long status);
// The absolute http(s) URL a Location value names, relative to `base`.
std::expected<std::string, std::string> resolve_location(std::string_view base,
                                                         std::string_view location);
// Scheme, host (letter case ignored) and port (defaults applied) equal; false when either is not
// an http(s) URL.
bool same_origin(std::string_view a, std::string_view b);

struct RedirectedRequest {
  std::string method;
  bool drop_body = false;
};
// 303 turns everything but HEAD into a GET without body; 301 and 302 do so for POST; 307 and
// 308 repeat the request as it was.
RedirectedRequest redirected_request(long status, std::string_view method);
// Credentials never follow a redirect to another origin, and a dropped body takes its
// description along.
void strip_headers_for_redirect(HeaderPairs& headers, bool cross_origin, bool body_dropped);

// The handle's detailed error text when curl filled it, else curl's text for the code.
std::string error_text(CURLcode code, const char* errbuf);

}  // namespace fw::http
