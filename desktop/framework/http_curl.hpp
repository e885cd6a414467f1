// The one libcurl layer of the program, shared by the HTTP plugin, the shell's byte download and
// the updater: handle ownership, the common transfer set-up (TLS, protocols, redirect policy,
// time-outs, user agent), request-header lines, response-head parsing and the redirect rules.
// Portable and display-free.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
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

// A new transfer handle (curl initialised first); empty when out of memory.
EasyHandle new_easy();

// How one transfer is set up. Every client of the program goes through `apply_setup`, so TLS
// checks, the protocols and the redirect policy are the same everywhere.
struct TransferSetup {
  // Protocols of the URL and of every redirect target.
  const char* protocols = "http,https";
  // Trust anchors that replace the system store (tests); empty: the system store.
  std::string ca_file;
  // Empty: none is sent.
  std::string user_agent;
  // Zero: curl's default (connect) or none (whole transfer).
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds timeout{0};
  // Gives up on a stalled transfer (fewer bytes per second than the limit for that long), not
  // on a slow one. Zero: never.
  long low_speed_limit = 0;
  std::chrono::seconds low_speed_time{0};
  // Ends the transfer (CURLE_ABORTED_BY_CALLBACK) within about a second of a stop request, even
  // while no bytes arrive. Must outlive the transfer; null: not stoppable.
  const std::stop_token* stop = nullptr;
  // Redirects: by default the caller follows them itself (resolve_location, same_origin,
  // strip_headers_for_redirect), so that every hop is checked and credentials stay with their
  // origin. A positive number lets curl follow up to that many hops instead; only for requests
  // that carry no credentials.
  long curl_follows_redirects = 0;
  CURLSH* share = nullptr;
  // CURL_ERROR_SIZE bytes for the detailed error text; cleared here.
  char* error_buffer = nullptr;
};

// Applies the set-up to a handle (after curl_easy_reset, which keeps its connections).
void apply_setup(CURL* h, const TransferSetup& setup);

bool iequals(std::string_view a, std::string_view b);

// A header name or method: an HTTP token (letters, digits and !#$%&'*+-.^_`|~).
bool is_token(std::string_view text);
// A header value that cannot split the request: no CR, LF or NUL.
bool is_valid_header_value(std::string_view value);

// Whether a request with this method (as sent, letter case significant) may go out again after
// its connection died without an answer: GET, HEAD, OPTIONS, PUT and DELETE, which mean the same
// however often they arrive. Anything else (POST, PATCH, unknown methods) may have been acted on
// and is never sent twice.
bool is_safe_to_resend(std::string_view method);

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
