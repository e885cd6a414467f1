#include "loopback/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace veltora::auth::loopback {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kCallbackPath = "/oauth/callback";
constexpr std::string_view kRedirectOrigin = "http://127.0.0.1:";

constexpr std::string_view kArmFailed = "Could not arm the sign-in listener: ";
constexpr std::string_view kListenerFailed = "Sign-in listener failed: ";
constexpr std::string_view kReadFailed = "Could not read the sign-in response: ";
constexpr std::string_view kReadTimedOut = "timed out waiting for the request";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

constexpr Clock::duration kMaxSlice = std::chrono::milliseconds(200);

constexpr std::size_t kReadBufferSize = std::size_t{8} * 1024;

// A real redirect line is a few KiB at most. Without a cap any local process could make the
// listener buffer without bound.
constexpr std::size_t kMaxRequestLine = std::size_t{64} * 1024;

// Number of cancel requests made so far in this process; see CancelTicket for why a count.
std::atomic<std::uint64_t> CANCEL_REQUESTED{0};

std::string describe(int err) { return std::system_category().message(err); }

std::string failure(std::string_view prefix, std::string_view cause) {
  std::string text(prefix);
  text += cause;
  return text;
}

bool set_nonblocking(int fd, bool on, int& err) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) {
    err = errno;
    return false;
  }
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) < 0) {
    err = errno;
    return false;
  }
  return true;
}

bool set_timeout(int fd, int option, Clock::duration timeout, int& err) {
  // A zero timeval means "no time-out" to the kernel, so never pass less than 1 us.
  auto us = std::chrono::ceil<std::chrono::microseconds>(timeout).count();
  if (us < 1) us = 1;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(us / 1'000'000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) < 0) {
    err = errno;
    return false;
  }
  return true;
}

struct RequestLine {
  std::string bytes;
  bool too_long = false;
  bool cancelled = false;
};

// Reads up to and including the first line feed, or to the end of the stream. The time-out
// bounds the whole line, not each read, so a peer trickling bytes cannot hold the wait open.
// Each read waits at most one `slice`, and `cancelled` is asked between reads, so a cancel is
// noticed while a silent browser connection is being read, not only once its time-out has run.
std::expected<RequestLine, std::string> read_request_line(int fd, Clock::duration timeout,
                                                          Clock::duration slice,
                                                          const std::function<bool()>& cancelled) {
  const auto until = Clock::now() + timeout;
  RequestLine line;
  std::array<char, kReadBufferSize> buffer;
  for (;;) {
    if (cancelled()) {
      line.cancelled = true;
      return line;
    }
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return std::unexpected(std::string(kReadTimedOut));
    int err = 0;
    if (!set_timeout(fd, SO_RCVTIMEO, std::min(left, slice), err)) {
      return std::unexpected(describe(err));
    }
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      err = errno;
      if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) continue;
      return std::unexpected(describe(err));
    }
    if (n == 0) return line;
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    const auto newline = chunk.find('\n');
    line.bytes.append(
        chunk.substr(0, newline == std::string_view::npos ? chunk.size() : newline + 1));
    if (line.bytes.size() > kMaxRequestLine) {
      line.too_long = true;
      return line;
    }
    if (newline != std::string_view::npos) return line;
  }
}

// Decodes one code point of well-formed UTF-8; returns its length, or 0 if malformed.
std::size_t decode_utf8(std::string_view text, std::size_t at, char32_t& cp) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t len = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_valid_utf8(std::string_view text) {
  char32_t cp = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t len = decode_utf8(text, at, cp);
    if (len == 0) return false;
    at += len;
  }
  return true;
}

// The Unicode White_Space property.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Splits valid UTF-8 at runs of white space.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  char32_t cp = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t len = decode_utf8(text, at, cp);
    if (is_white_space(cp)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
    at += len;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

bool is_get(std::string_view method) {
  return method.size() == 3 && (method[0] | 0x20) == 'g' && (method[1] | 0x20) == 'e' &&
         (method[2] | 0x20) == 't';
}

// The request target of a GET whose target is origin-form, if the line is one.
std::optional<std::string_view> get_target(std::string_view line) {
  const auto words = split_words(line);
  if (words.size() < 2 || !is_get(words[0]) || !words[1].starts_with('/')) return std::nullopt;
  return words[1];
}

// Answers and closes; the rest of the request is never read.
void answer(UniqueFd connection, int status, std::string_view body) {
  write_response(connection.get(), status, body);
}

}  // namespace

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<LoopbackListener, std::string> bind_listener(std::string_view product_name) {
  // Close-on-exec: the browser is started from this process, and an inherited copy would keep
  // the port open after the wait has closed it.
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::unexpected(describe(errno));

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    return std::unexpected(describe(errno));
  }
  if (::listen(socket.get(), 128) < 0) return std::unexpected(describe(errno));

  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) < 0) {
    return std::unexpected(describe(errno));
  }
  return LoopbackListener{std::move(socket), std::string(product_name), ntohs(bound.sin_port)};
}

std::string format_redirect_uri(std::uint16_t port) {
  std::string uri(kRedirectOrigin);
  uri += std::to_string(port);
  uri += kCallbackPath;
  return uri;
}

std::string format_redirect_uri(const LoopbackListener& listener) {
  return format_redirect_uri(listener.port);
}

void request_cancel() { CANCEL_REQUESTED.fetch_add(1, std::memory_order_seq_cst); }

CancelTicket take_cancel_ticket() {
  return CancelTicket{CANCEL_REQUESTED.load(std::memory_order_seq_cst)};
}

bool cancel_requested_since(const CancelTicket& ticket) {
  return CANCEL_REQUESTED.load(std::memory_order_seq_cst) != ticket.requests_seen;
}

bool is_loopback_peer(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
  }
  return false;
}

void write_response(int connection, int status, std::string_view body) {
  const char* reason = status == 200 ? "OK" : status == 400 ? "Bad Request" : "Not Found";
  std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  response += "Content-Type: text/html; charset=utf-8\r\n";
  response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  response += "Cache-Control: no-store\r\n";
  response += "Connection: close\r\n";
  response += "\r\n";
  response += body;

  // MSG_NOSIGNAL: a browser that went away must not take the process down with SIGPIPE.
  std::string_view rest = response;
  while (!rest.empty()) {
    const ssize_t n = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::expected<std::string, std::string> wait_for_redirect(LoopbackListener&& listener,
                                                          const WaitOptions& options) {
  // Owned here so every return below closes the port before the caller sees the result.
  const LoopbackListener owned = std::move(listener);
  const CancelTicket ticket = options.cancel_ticket ? *options.cancel_ticket : take_cancel_ticket();
  const int listen_fd = owned.socket.get();

  // Polled rather than blocking in accept, so cancel and deadline are noticed without any
  // wake-up mechanism.
  if (int err = 0; !set_nonblocking(listen_fd, true, err)) {
    return std::unexpected(failure(kArmFailed, describe(err)));
  }
  const auto deadline = Clock::now() + options.deadline;
  const std::string page = fill_sign_in_page(owned.product_name);
  // A cancel lands within one poll pass also while a connection is being read.
  const Clock::duration read_slice =
      std::clamp<Clock::duration>(options.poll_interval, std::chrono::milliseconds(1), kMaxSlice);

  for (;;) {
    if (cancel_requested_since(ticket)) return std::unexpected(std::string(kSignInCancelled));
    if (Clock::now() >= deadline) return std::unexpected(std::string(kSignInTimedOut));

    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    UniqueFd connection(
        ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC));
    if (!connection) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        std::this_thread::sleep_for(options.poll_interval);
        continue;
      }
      // Interrupted, or a queued connection the peer already gave up on: nothing to fail for.
      if (err == EINTR || err == ECONNABORTED) continue;
      return std::unexpected(failure(kListenerFailed, describe(err)));
    }

    // Only this machine may answer; anyone else is dropped without a word.
    if (!is_loopback_peer(peer)) continue;

    if (int err = 0; !set_nonblocking(connection.get(), false, err) ||
                     !set_timeout(connection.get(), SO_RCVTIMEO, options.read_timeout, err)) {
      return std::unexpected(failure(kListenerFailed, describe(err)));
    }

    auto line = read_request_line(connection.get(), options.read_timeout, read_slice,
                                  [&] { return cancel_requested_since(ticket); });
    if (!line) return std::unexpected(failure(kReadFailed, line.error()));
    if (line->cancelled) return std::unexpected(std::string(kSignInCancelled));
    if (line->too_long) {
      answer(std::move(connection), 400, "Bad request.");
      continue;
    }
    if (!is_valid_utf8(line->bytes)) return std::unexpected(failure(kReadFailed, kNotUtf8));

    const auto target = get_target(line->bytes);
    if (!target) {
      answer(std::move(connection), 400, "Bad request.");
      continue;
    }
    if (!target->starts_with(kCallbackPath)) {
      answer(std::move(connection), 404, "Not found.");
      continue;
    }
    std::string url(kRedirectOrigin);
    url += std::to_string(owned.port);
    url += *target;
    answer(std::move(connection), 200, page);
    return url;
  }
}

}  // namespace veltora::auth::loopback
