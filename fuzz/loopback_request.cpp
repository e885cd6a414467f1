// The sign-in listener's handling of what a local process sends: the bytes go over a real
// loopback connection, a second connection with a known callback stands behind it so the wait
// always ends, and the outcome must be what the request line calls for: the callback URL (200),
// "Bad request." (400), "Not found." (404), or the read failure for text that is not UTF-8.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "loopback/loopback.hpp"

namespace lb = veltora::auth::loopback;

namespace {

constexpr std::string_view kBackstop = "/oauth/callback?fuzz-backstop";
constexpr std::size_t kMaxLine = 64 * 1024;

// libFuzzer's time-out alarm interrupts system calls, so each of these carries on after EINTR.
int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FUZZ_CHECK(fd >= 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // An interrupted connect goes on in the background; wait for it to finish.
    int err = errno;
    if (err == EINTR) {
      pollfd p{fd, POLLOUT, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    }
    if (err != 0) {
      std::fprintf(stderr, "connect to port %u: %s\n", port, std::strerror(err));
      std::abort();
    }
  }
  return fd;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    FUZZ_CHECK(n > 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Closes with a reset, so the listener's side of an answered connection leaves no TIME_WAIT.
void close_hard(int fd) {
  const linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

enum class Expect { kCallback, kBadRequest, kNotFound, kNotUtf8 };

// The rule, written apart from the listener: the first line (to the first LF, or all of the
// text), refused past 64 KiB; valid UTF-8; words split at Unicode white space; "GET" in any
// case, then an origin-form target; the callback path or not.
bool white(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < line.size();) {
    const auto b = static_cast<unsigned char>(line[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    std::uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (line[i + k] & 0x3F);
    if (white(cp)) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.append(line.substr(i, n));
    }
    i += n;
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

Expect expected_outcome(std::string_view bytes, std::string& target) {
  const auto lf = bytes.find('\n');
  const std::string_view line = lf == std::string_view::npos ? bytes : bytes.substr(0, lf + 1);
  if (line.size() > kMaxLine) return Expect::kBadRequest;
  if (!fuzz::is_utf8(line)) return Expect::kNotUtf8;
  const auto words = words_of(line);
  if (words.size() < 2 || words[0].size() != 3 || (words[0][0] | 0x20) != 'g' ||
      (words[0][1] | 0x20) != 'e' || (words[0][2] | 0x20) != 't' || words[1].front() != '/')
    return Expect::kBadRequest;
  if (!words[1].starts_with("/oauth/callback")) return Expect::kNotFound;
  target = words[1];
  return Expect::kCallback;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(fuzz::as_text(data, size));
  // A leading 0xFF stretches the input past the line cap, which mutation alone rarely reaches.
  if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) == 0xFF) {
    std::string stretched = bytes.substr(1);
    while (!stretched.empty() && stretched.size() <= kMaxLine + 16) stretched += stretched;
    bytes = stretched.substr(0, std::min<std::size_t>(stretched.size(), kMaxLine + 4096));
  }

  auto listener = lb::bind_listener("Fuzz");
  FUZZ_CHECK(listener.has_value());
  const std::uint16_t port = listener->port;
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);

  const int first = connect_to(port);
  send_all(first, bytes);
  // The end of the stream ends a line without a line feed. Only then does this side close
  // first: a long run would otherwise fill the port range with TIME_WAIT connections.
  if (bytes.find('\n') == std::string::npos) ::shutdown(first, SHUT_WR);
  const int backstop = connect_to(port);
  send_all(backstop, "GET " + std::string(kBackstop) + " HTTP/1.1\r\n\r\n");

  lb::WaitOptions options;
  options.deadline = std::chrono::seconds(20);
  options.read_timeout = std::chrono::seconds(5);
  options.poll_interval = std::chrono::milliseconds(1);
  auto result = lb::wait_for_redirect(std::move(*listener), options);

  std::string target;
  const Expect expect = expected_outcome(bytes, target);
  const std::string answer = read_all(first);
  switch (expect) {
    case Expect::kCallback:
      FUZZ_CHECK(result && *result == origin + target);
      FUZZ_CHECK(answer.starts_with("HTTP/1.1 200 OK\r\n"));
      break;
    case Expect::kBadRequest:
      FUZZ_CHECK(result && *result == origin + std::string(kBackstop));
      FUZZ_CHECK(answer.starts_with("HTTP/1.1 400 Bad Request\r\n") &&
                 answer.ends_with("\r\n\r\nBad request."));
      break;
    case Expect::kNotFound:
      FUZZ_CHECK(result && *result == origin + std::string(kBackstop));
      FUZZ_CHECK(answer.starts_with("HTTP/1.1 404 Not Found\r\n") &&
                 answer.ends_with("\r\n\r\nNot found."));
      break;
    case Expect::kNotUtf8:
      FUZZ_CHECK(!result && result.error() ==
                                "Could not read the sign-in response: stream did "
                                "not contain valid UTF-8");
      FUZZ_CHECK(answer.empty());
      break;
  }
  if (result && *result == origin + std::string(kBackstop)) read_all(backstop);
  close_hard(first);
  close_hard(backstop);
  return 0;
}
