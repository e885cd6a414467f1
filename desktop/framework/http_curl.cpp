/*
 * Sets up curl transfers, builds and reads header lines, and works out how a redirect goes on. A
 * handle from new_easy goes through apply_setup, which hands it pointers that curl keeps using
 * during the transfer. For a redirect the caller follows itself, resolve_location turns the
 * Location into an absolute URL, and redirected_request picks the method and whether the body
 * goes. That flag, together with the opposite of same_origin's answer, tells
 * strip_headers_for_redirect what to remove. The only state kept between calls is the once flag
 * for curl's global initialisation.
 */
#include "framework/http_curl.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <span>

namespace fw::http {
namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// curl allocates the text, so it is copied and freed with curl_free here. A part the URL lacks and
// a failed call both give nullopt.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string text(out);
  curl_free(out);
  return text;
}

// Compares exact text, so origin_of has to lower-case scheme and host before two values can be
// compared.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(std::string_view url) {
  UrlHandle u(curl_url());
  if (!u) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  Origin o{*scheme, *host, *port};
  std::transform(o.scheme.begin(), o.scheme.end(), o.scheme.begin(), lower_ascii);
  std::transform(o.host.begin(), o.host.end(), o.host.begin(), lower_ascii);
  if (o.scheme != "http" && o.scheme != "https") return std::nullopt;
  return o;
}

// CR and LF count as blanks, so trim also takes the line ending off a header line.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

void ensure_curl_initialised() {
  // Threads arriving during the first call wait until it has finished, so none creates a handle
  // while curl is half initialised.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

EasyHandle new_easy() {
  ensure_curl_initialised();
  return EasyHandle(curl_easy_init());
}

// curl copies the string options, but keeps the pointers `stop`, `share` and `error_buffer`: what
// they point to must outlive the transfer, the setup itself need not. Options skipped below keep
// the handle's earlier value, which is why a reused handle needs the reset first.
void apply_setup(CURL* h, const TransferSetup& s) {
  // Keeps curl from using signals for name look-up time-outs, which would disturb a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A request's socket closes when the request ends, in no other process: without close-on-exec
  // a process started meanwhile (the engine starting a page's web process again) keeps the
  // connection of a request cancelled with its page open, and the service may still take it.
  curl_easy_setopt(
      h, CURLOPT_OPENSOCKETFUNCTION,
      +[](void*, curlsocktype, curl_sockaddr* address) -> curl_socket_t {
        // The flag is part of the socket call itself, so no process can be started between opening
        // the socket and marking it.
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
      });
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, s.protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, s.protocols);
  // Certificates are always checked; a test bundle only replaces the trust anchors.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!s.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, s.ca_file.c_str());
  if (!s.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, s.user_agent.c_str());
  if (s.connect_timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
  if (s.timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(s.timeout.count()));
  if (s.low_speed_limit > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, s.low_speed_limit);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(s.low_speed_time.count()));
  }
  if (s.stop) {
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, s.stop);
    // A non-zero result aborts the transfer. The plus turns the lambda into a plain function
    // pointer, which the variadic curl_easy_setopt cannot do by itself.
    curl_easy_setopt(
        h, CURLOPT_XFERINFOFUNCTION,
        +[](void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
          return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
        });
    // curl calls the progress function only while progress is switched on; without this line a
    // stop request would go unnoticed.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  } else {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
  }
  // A negative number counts as off and never reaches curl, where -1 hops would mean no limit.
  if (s.curl_follows_redirects > 0) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, s.curl_follows_redirects);
  } else {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  }
  if (s.share) curl_easy_setopt(h, CURLOPT_SHARE, s.share);
  if (s.error_buffer) {
    // curl writes here only on an error, so text from an earlier transfer would otherwise be
    // reported by error_text.
    s.error_buffer[0] = '\0';
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, s.error_buffer);
  }
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower_ascii(x) == lower_ascii(y);
         });
}

bool is_safe_to_resend(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "PUT" ||
         method == "DELETE";
}

bool is_token(std::string_view text) {
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    // A byte above 0x7F can be a negative char, for which std::isalnum is undefined.
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || kExtra.find(c) != std::string_view::npos;
  });
}

bool is_valid_header_value(std::string_view value) {
  // The explicit length keeps the NUL in the search set; built from the literal alone, the view
  // would end before it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Both checks run before the list is touched, so a refused header leaves it as it was. The value
// is checked untrimmed: one ending in a line break is refused, not tidied.
std::expected<void, std::string> append_header(HeaderList& list, std::string_view name,
                                               std::string_view value) {
  if (!is_token(name)) return std::unexpected("invalid header name \"" + std::string(name) + "\"");
  if (!is_valid_header_value(value))
    return std::unexpected("the value of header " + std::string(name) +
                           " contains a line break or NUL");
  std::string line(name);
  const std::string v = trim(value);
  if (v.empty()) {
    line += ';';
  } else {
    line += ": ";
    line += v;
  }
  // On failure the old list is intact and still owned by `list`. On success the result is usually
  // the same head pointer, so ownership is released before the reset, which would otherwise free
  // the list just extended.
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return std::unexpected(std::string("out of memory"));
  (void)list.release();
  list.reset(grown);
  return {};
}

bool is_status_line(std::string_view line) { return line.starts_with("HTTP/"); }

bool is_blank_line(std::string_view line) { return line == "\r\n" || line == "\n"; }

// In "HTTP/1.1 404 Not Found" the spaces at 8 and 12 enclose the code, and everything after the
// second is the reason, inner spaces included.
std::string reason_phrase(std::string_view status_line) {
  // "HTTP/1.1 SP code SP reason"
  auto first = status_line.find(' ');
  if (first == std::string_view::npos) return {};
  auto second = status_line.find(' ', first + 1);
  if (second == std::string_view::npos) return {};
  return trim(status_line.substr(second + 1));
}

// Splits at the first colon, so a URL as value keeps its own. A folded line " x: y" would come out
// as a header "x", so is_continuation_line has to be asked first.
std::optional<std::pair<std::string, std::string>> parse_header_line(std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string name = trim(line.substr(0, colon));
  if (name.empty()) return std::nullopt;
  return std::pair{std::move(name), trim(line.substr(colon + 1))};
}

bool is_continuation_line(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t') && !is_blank_line(line);
}

std::string trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::expected<std::string, std::string> resolve_location(std::string_view base,
                                                         std::string_view location) {
  const std::string target = trim(location);
  if (target.empty()) return std::unexpected(std::string("an empty Location"));
  UrlHandle u(curl_url());
  if (!u) return std::unexpected(std::string("out of memory"));
  const std::string base_text(base);
  if (curl_url_set(u.get(), CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK)
    return std::unexpected("the URL " + base_text + " does not parse");
  // With a URL already set, a relative one resolves against it; spaces are encoded as browsers do.
  if (curl_url_set(u.get(), CURLUPART_URL, target.c_str(), CURLU_URLENCODE) != CURLUE_OK)
    return std::unexpected("the Location " + target + " is not a URL");
  auto resolved = url_part(u.get(), CURLUPART_URL);
  if (!resolved) return std::unexpected("the Location " + target + " is not a URL");
  if (!origin_of(*resolved))
    return std::unexpected("the Location " + target + " is not an HTTP URL");
  return *resolved;
}

bool same_origin(std::string_view a, std::string_view b) {
  auto x = origin_of(a);
  auto y = origin_of(b);
  // Both must exist: comparing the optionals directly would make two unusable URLs equal.
  return x && y && *x == *y;
}

// A 302 answer to POST gives GET without the body, while PUT stays PUT; a 303 turns both into GET.
// Method names are compared with letter case.
RedirectedRequest redirected_request(long status, std::string_view method) {
  if ((status == 303 && method != "GET" && method != "HEAD") ||
      ((status == 301 || status == 302) && method == "POST"))
    return {"GET", true};
  return {std::string(method), false};
}

void strip_headers_for_redirect(HeaderPairs& headers, bool cross_origin, bool body_dropped) {
  static constexpr std::string_view kCredentials[] = {"authorization", "cookie",
                                                      "proxy-authorization"};
  static constexpr std::string_view kBodyHeaders[] = {
      "content-type", "content-encoding", "content-language", "content-location", "content-length"};
  auto named = [](std::span<const std::string_view> names, const std::string& name) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view n) { return iequals(n, name); });
  };
  // The two conditions are independent, and repeated headers all go. A POST redirected by 302 to
  // another origin loses Cookie and Content-Type but keeps Accept.
  std::erase_if(headers, [&](const auto& h) {
    return (cross_origin && named(kCredentials, h.first)) ||
           (body_dropped && named(kBodyHeaders, h.first));
  });
}

// Relies on apply_setup having emptied the buffer before the transfer; a null buffer is accepted
// and gives the general text.
std::string error_text(CURLcode code, const char* errbuf) {
  if (errbuf && errbuf[0] != '\0') return trim(errbuf);
  return curl_easy_strerror(code);
}

}  // namespace fw::http
