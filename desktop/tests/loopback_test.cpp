// Loopback sign-in listener, exercised over real TCP connections on 127.0.0.1.
#include "loopback/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using veltora::auth::loopback::bind_listener;
using veltora::auth::loopback::CancelTicket;
using veltora::auth::loopback::fill_sign_in_page;
using veltora::auth::loopback::format_redirect_uri;
using veltora::auth::loopback::is_loopback_peer;
using veltora::auth::loopback::LoopbackListener;
using veltora::auth::loopback::request_cancel;
using veltora::auth::loopback::SIGN_IN_PAGE;
using veltora::auth::loopback::take_cancel_ticket;
using veltora::auth::loopback::UniqueFd;
using veltora::auth::loopback::wait_for_redirect;
using veltora::auth::loopback::WaitOptions;
using veltora::auth::loopback::write_response;

using WaitResult = std::expected<std::string, std::string>;

constexpr std::string_view kProduct = "Veltora Tasks";

// Looks the text up at run time, so that the expected errors follow the wording of the system the
// test runs on.
std::string os_error(int err) { return std::system_category().message(err); }

// Short polls keep the suite quick; the deadline only guards against a hung test.
WaitOptions test_options() {
  WaitOptions options;
  options.deadline = 30s;
  options.read_timeout = 5s;
  options.poll_interval = 20ms;
  return options;
}

// The port is kept apart from the listener because the listener is moved into the wait. The future
// comes from `std::async`, so destroying it blocks until the wait has ended: a test that leaves
// early can hang until the deadline unless it ends the wait first.
struct RunningWait {
  std::uint16_t port = 0;
  std::future<WaitResult> result;
};

RunningWait start_wait(LoopbackListener listener, WaitOptions options) {
  RunningWait wait;
  // Must be read before the next statement moves the listener away.
  wait.port = listener.port;
  // The lambda owns the listener and is `mutable` because it moves the listener on into the wait.
  // The options are copied, so the caller's may go out of scope.
  wait.result = std::async(std::launch::async, [l = std::move(listener), options]() mutable {
    return wait_for_redirect(std::move(l), options);
  });
  return wait;
}

// The listener is bound before the thread starts, so a test can connect at once: the connection is
// queued until the wait gets to it.
RunningWait start_wait(WaitOptions options = test_options()) {
  auto listener = bind_listener(kProduct);
  EXPECT_TRUE(listener.has_value()) << listener.error();
  return start_wait(std::move(*listener), options);
}

// Splits the time into whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500,000
// µs.
void set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Connects to 127.0.0.1:port, optionally from a given local address. Returns the errno on
// failure.
std::expected<UniqueFd, int> connect_to(std::uint16_t port,
                                        std::optional<in_addr> source = std::nullopt) {
  // The wrapper owns the socket from here on, so the early returns below close it.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(errno);
  if (source) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = *source;
    // Binding before connecting fixes the source address the listener will see. The port is left
    // at 0, so the system picks one.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) {
      return std::unexpected(errno);
    }
  }
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) < 0) {
    return std::unexpected(errno);
  }
  // Bounds a read from a server that never closes the connection, so `read_to_end` returns in the
  // end.
  set_receive_timeout(fd.get(), 30s);
  return fd;
}

// One `send` may take just part of the bytes, so the rest is sent in further passes. Empty input
// sends nothing, which the silent-connection cases rely on. `MSG_NOSIGNAL` turns a vanished peer
// into an error instead of a signal that would end the test program. A failed assertion leaves
// this helper, not the calling test.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << os_error(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything the server sends until it closes.
std::string read_to_end(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // A close, a reset and a receive time-out all end here with whatever arrived before, so
    // callers compare the bytes and cannot tell these endings apart.
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Sends one request (half-closing afterwards if asked) and returns the raw answer.
std::string round_trip(std::uint16_t port, std::string_view request, bool half_close = false) {
  // Returns when the server closes the connection, so by then the whole answer has arrived.
  auto fd = connect_to(port);
  EXPECT_TRUE(fd.has_value()) << os_error(fd.error());
  if (!fd) return {};
  send_all(fd->get(), request);
  // Shuts down only the sending side: the server sees the end of the stream, while the answer can
  // still be read.
  if (half_close) ::shutdown(fd->get(), SHUT_WR);
  return read_to_end(fd->get());
}

// The length is counted in bytes, and the headers are in the exact order the tests compare.
std::string expected_answer(std::string_view status_line, std::string_view body) {
  std::string out(status_line);
  out += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

// Built on the first call and reused after that.
const std::string& success_answer() {
  static const std::string answer = expected_answer("HTTP/1.1 200 OK", fill_sign_in_page(kProduct));
  return answer;
}
const std::string kNotFoundAnswer = expected_answer("HTTP/1.1 404 Not Found", "Not found.");
const std::string kBadRequestAnswer = expected_answer("HTTP/1.1 400 Bad Request", "Bad request.");

// The wait returns a whole URL: the listener's own origin followed by the target exactly as the
// request gave it.
std::string callback_url(std::uint16_t port, std::string_view target) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(target);
}

// Any other connection error gives false, so a different network problem is not taken for a closed
// port.
bool port_refuses(std::uint16_t port) {
  auto fd = connect_to(port);
  return !fd && fd.error() == ECONNREFUSED;
}

// Ends a wait that is expected to still be running with a good redirect.
void finish_with_redirect(RunningWait& wait, std::string_view target) {
  // Takes the future's result, so it can be called once for each wait and not after the test has
  // called `get` itself.
  const std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  EXPECT_EQ(round_trip(wait.port, request), success_answer());
  const auto result = wait.result.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, callback_url(wait.port, target));
}

// ---- binding -------------------------------------------------------------------------------

TEST(loopback_bind, BindsLoopbackOnASystemPortAndDroppingClosesIt) {
  auto listener = bind_listener(kProduct);
  ASSERT_TRUE(listener.has_value()) << listener.error();
  // A real number here means the system's choice was read back into the listener.
  EXPECT_NE(listener->port, 0);
  EXPECT_EQ(listener->product_name, kProduct);

  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ASSERT_EQ(::getsockname(listener->socket.get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
  EXPECT_EQ(bound.sin_family, AF_INET);
  EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohs(bound.sin_port), listener->port);

  // Not inherited by the browser we launch, or the port would outlive the wait.
  EXPECT_TRUE(::fcntl(listener->socket.get(), F_GETFD) & FD_CLOEXEC);

  // Queued until someone waits: connecting already succeeds.
  EXPECT_TRUE(connect_to(listener->port).has_value());

  // Copied first, because the assignment below replaces the listener along with its port.
  const auto port = listener->port;
  // Assigning an empty listener drops the old one, which must close its socket.
  listener.value() = LoopbackListener{};
  EXPECT_TRUE(port_refuses(port));
}

// The port overload can be checked with fixed numbers; the listener overload must give the same
// form for whatever port the system picked.
TEST(loopback_bind, RedirectUriIsNumericWithoutTrailingSlash) {
  EXPECT_EQ(format_redirect_uri(std::uint16_t{49152}), "http://127.0.0.1:49152/oauth/callback");
  EXPECT_EQ(format_redirect_uri(std::uint16_t{1}), "http://127.0.0.1:1/oauth/callback");

  auto listener = bind_listener(kProduct);
  ASSERT_TRUE(listener.has_value()) << listener.error();
  EXPECT_EQ(format_redirect_uri(*listener),
            "http://127.0.0.1:" + std::to_string(listener->port) + "/oauth/callback");
}

// ---- the success page ----------------------------------------------------------------------

TEST(loopback_page, TemplateAndFilledPage) {
  EXPECT_EQ(SIGN_IN_PAGE.size(), 1165u);
  // The placeholder must occur exactly once: the second search starts one character after the
  // first match and must find nothing.
  const auto first = SIGN_IN_PAGE.find("__PRODUCT__");
  ASSERT_NE(first, std::string_view::npos);
  EXPECT_EQ(SIGN_IN_PAGE.find("__PRODUCT__", first + 1), std::string_view::npos);

  EXPECT_THAT(std::string(SIGN_IN_PAGE), StartsWith("<!doctype html>"));
  EXPECT_THAT(std::string(SIGN_IN_PAGE), HasSubstr("<html lang=\"en\">"));
  EXPECT_THAT(std::string(SIGN_IN_PAGE), HasSubstr("<meta charset=\"utf-8\">"));
  EXPECT_THAT(std::string(SIGN_IN_PAGE), HasSubstr("<title>Signed in to Veltora</title>"));
  EXPECT_THAT(std::string(SIGN_IN_PAGE), HasSubstr("<h1>You're signed in</h1>"));
  EXPECT_THAT(std::string(SIGN_IN_PAGE), HasSubstr("points=\"20 6 9 17 4 12\""));
  // Self-contained: nothing to run and nothing to fetch.
  for (const char* absent : {"<script", "src=", "href=", "url(", "@import"}) {
    EXPECT_EQ(SIGN_IN_PAGE.find(absent), std::string_view::npos) << absent;
  }

  const std::string page = fill_sign_in_page(kProduct);
  // "Veltora Tasks" has 13 characters and "__PRODUCT__" has 11, so the filled page is 2 bytes
  // longer than the 1165 of the template.
  EXPECT_EQ(page.size(), 1167u);
  EXPECT_EQ(page.find("__PRODUCT__"), std::string::npos);
  EXPECT_THAT(page, HasSubstr("<p>You can close this tab and go back to Veltora Tasks.</p>"));
}

// ---- the HTTP exchange ---------------------------------------------------------------------

struct RequestCase {
  const char* name;
  std::string request;
  bool half_close;         // end the stream after the request
  std::string answer;      // raw bytes the browser gets
  const char* end_target;  // the target the wait returns; nullptr if the wait goes on
};

// Three outcomes are told apart. A GET, in any letter case, whose target starts with
// "/oauth/callback" gets the page and ends the wait. Another target starting with "/" gets a 404,
// and a different method or target form, or an oversized line, gets a 400; after these two the
// wait goes on. The callback match is by prefix, so "/oauth/callbackX" counts, but it does respect
// case.
TEST(loopback_exchange, RequestTable) {
  // The filler alone is 71,680 bytes, which takes the request line over the cap. The target begins
  // like a good redirect, so the 400 is due to its length.
  const std::string long_target = "/oauth/callback?state=" + std::string(70 * 1024, 'a');
  const std::vector<RequestCase> cases = {
      {"redirect with code", "GET /oauth/callback?code=abc&state=xyz HTTP/1.1\r\nHost: a\r\n\r\n",
       false, success_answer(), "/oauth/callback?code=abc&state=xyz"},
      {"lower-case method, error query", "get /oauth/callback?error=access_denied HTTP/1.1\r\n\r\n",
       false, success_answer(), "/oauth/callback?error=access_denied"},
      {"mixed-case method", "GeT /oauth/callback HTTP/1.1\r\n\r\n", false, success_answer(),
       "/oauth/callback"},
      {"prefix match with suffix", "GET /oauth/callbackX HTTP/1.1\r\n\r\n", false, success_answer(),
       "/oauth/callbackX"},
      {"prefix match with sub-path", "GET /oauth/callback/extra HTTP/1.1\r\n\r\n", false,
       success_answer(), "/oauth/callback/extra"},
      {"tabs between words", "GET\t/oauth/callback?code=1\tHTTP/1.1\r\n\r\n", false,
       success_answer(), "/oauth/callback?code=1"},
      {"non-ASCII white space splits", "GET\u00a0/oauth/callback?code=1\u3000HTTP/1.1\r\n\r\n",
       false, success_answer(), "/oauth/callback?code=1"},
      {"leading white space", "  GET /oauth/callback?code=2 HTTP/1.1\r\n\r\n", false,
       success_answer(), "/oauth/callback?code=2"},
      {"target kept byte for byte", "GET /oauth/callback?q=caf\u00e9%20x&s=%2F HTTP/1.1\r\n\r\n",
       false, success_answer(), "/oauth/callback?q=caf\u00e9%20x&s=%2F"},
      {"no line feed before end of stream", "GET /oauth/callback?code=3", true, success_answer(),
       "/oauth/callback?code=3"},
      {"only the first line is looked at", "GET /oauth/callback?code=4 HTTP/1.1\nPOST / x\n\n",
       false, success_answer(), "/oauth/callback?code=4"},
      {"icon", "GET /favicon.ico HTTP/1.1\r\n\r\n", false, kNotFoundAnswer, nullptr},
      {"root", "GET / HTTP/1.1\r\n\r\n", false, kNotFoundAnswer, nullptr},
      {"path is case-sensitive", "GET /OAUTH/CALLBACK?code=1 HTTP/1.1\r\n\r\n", false,
       kNotFoundAnswer, nullptr},
      {"callback prefix missing slash", "GET /oauth/callbac HTTP/1.1\r\n\r\n", false,
       kNotFoundAnswer, nullptr},
      {"POST", "POST /oauth/callback HTTP/1.1\r\n\r\n", false, kBadRequestAnswer, nullptr},
      {"four-letter method", "GETS /oauth/callback HTTP/1.1\r\n\r\n", false, kBadRequestAnswer,
       nullptr},
      {"absolute-form target", "GET http://127.0.0.1:1/oauth/callback?code=1 HTTP/1.1\r\n\r\n",
       false, kBadRequestAnswer, nullptr},
      {"relative target", "GET oauth/callback HTTP/1.1\r\n\r\n", false, kBadRequestAnswer, nullptr},
      {"asterisk target", "GET * HTTP/1.1\r\n\r\n", false, kBadRequestAnswer, nullptr},
      {"method only", "GET\r\n\r\n", false, kBadRequestAnswer, nullptr},
      {"empty line", "\r\n", false, kBadRequestAnswer, nullptr},
      {"opened and closed without a byte", "", true, kBadRequestAnswer, nullptr},
      {"request line over the size cap", "GET " + long_target + " HTTP/1.1\r\n\r\n", false,
       kBadRequestAnswer, nullptr},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own listener, since a row that succeeds uses its listener up.
    RunningWait wait = start_wait();
    EXPECT_EQ(round_trip(wait.port, c.request, c.half_close), c.answer);
    if (c.end_target != nullptr) {
      const auto result = wait.result.get();
      ASSERT_TRUE(result.has_value()) << result.error();
      // The URL carries the port of this row's listener and the target unchanged, with nothing
      // decoded or normalized.
      EXPECT_EQ(*result, callback_url(wait.port, c.end_target));
      // One redirect per listener: the browser's follow-up requests find the port closed.
      EXPECT_TRUE(port_refuses(wait.port));
    } else {
      // The same wait must still accept a good redirect after it has turned a request down.
      finish_with_redirect(wait, "/oauth/callback?code=after");
    }
  }
}

// The connections come one after another on one listener. The second sends no byte at all and
// still gets an answer, and none of the three uses up the wait.
TEST(loopback_exchange, SeveralRejectedRequestsThenTheRedirect) {
  RunningWait wait = start_wait();
  EXPECT_EQ(round_trip(wait.port, "GET /favicon.ico HTTP/1.1\r\n\r\n"), kNotFoundAnswer);
  EXPECT_EQ(round_trip(wait.port, "", true), kBadRequestAnswer);
  EXPECT_EQ(round_trip(wait.port, "POST /oauth/callback HTTP/1.1\r\n\r\n"), kBadRequestAnswer);
  finish_with_redirect(wait, "/oauth/callback?code=abc&state=xyz");
}

TEST(loopback_exchange, SuccessAnswerIsExact) {
  RunningWait wait = start_wait();
  const std::string answer =
      round_trip(wait.port, "GET /oauth/callback?code=abc&state=xyz HTTP/1.1\r\n\r\n");
  const auto split = answer.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  // The headers are written out here instead of coming from `expected_answer`, so a mistake in
  // that helper cannot hide one in the server. The 4 added to `split` keeps the blank line that
  // ends the headers.
  EXPECT_EQ(answer.substr(0, split + 4),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 1167\r\n"
            "Cache-Control: no-store\r\n"
            "Connection: close\r\n\r\n");
  const std::string body = answer.substr(split + 4);
  EXPECT_EQ(body.size(), 1167u);
  EXPECT_EQ(body, fill_sign_in_page(kProduct));
  ASSERT_TRUE(wait.result.get().has_value());
}

// A browser request with long headers: only the first line is read, and the answer still arrives
// whole although the listener closes with request bytes left unread.
TEST(loopback_exchange, AnswerSurvivesUnreadRequestHeaders) {
  RunningWait wait = start_wait();
  std::string request = "GET /oauth/callback?code=abc HTTP/1.1\r\n";
  // About 83 KB of headers in total, so a good part is likely to be still unread when the answer
  // is written.
  for (int i = 0; i < 200; ++i)
    request += "X-Filler-" + std::to_string(i) + ": " + std::string(400, 'f') + "\r\n";
  request += "\r\n";
  // Closing a socket that still holds unread input can make TCP reset the connection, and a reset
  // can throw away an answer still on its way. Comparing the whole answer would show such a loss.
  EXPECT_EQ(round_trip(wait.port, request), success_answer());
  const auto result = wait.result.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, callback_url(wait.port, "/oauth/callback?code=abc"));
}

TEST(loopback_exchange, WriteResponseFormats) {
  struct Case {
    int status;
    std::string body;
    std::string raw;
  };
  const std::vector<Case> cases = {
      {200, "x", expected_answer("HTTP/1.1 200 OK", "x")},
      {400, "Bad request.", kBadRequestAnswer},
      {404, "Not found.", kNotFoundAnswer},
      {500, "", expected_answer("HTTP/1.1 500 Not Found", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto listener = bind_listener(kProduct);
    ASSERT_TRUE(listener.has_value()) << listener.error();
    auto client = connect_to(listener->port);
    ASSERT_TRUE(client.has_value()) << os_error(client.error());
    // Takes the queued connection directly, with no wait running, so that `write_response` is
    // tested alone.
    UniqueFd server(::accept(listener->socket.get(), nullptr, nullptr));
    ASSERT_TRUE(server);
    write_response(server.get(), c.status, c.body);
    // Closing the server's end is what lets `read_to_end` finish.
    server = UniqueFd{};
    EXPECT_EQ(read_to_end(client->get()), c.raw);
  }

  // Writing to a peer that is gone is ignored, and must not raise SIGPIPE.
  auto listener = bind_listener(kProduct);
  ASSERT_TRUE(listener.has_value()) << listener.error();
  {
    auto client = connect_to(listener->port);
    ASSERT_TRUE(client.has_value());
    UniqueFd server(::accept(listener->socket.get(), nullptr, nullptr));
    ASSERT_TRUE(server);
    // With lingering on and a time of zero, closing the client sends a reset instead of an orderly
    // end of stream.
    linger hard{1, 0};
    ::setsockopt(client->get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    *client = UniqueFd{};
    // Gives the reset time to reach the server's socket before the writes begin.
    std::this_thread::sleep_for(50ms);
    // Several writes are needed: the first after a reset can fail with a plain connection error,
    // and it is a later one that would raise the signal.
    for (int i = 0; i < 3; ++i) write_response(server.get(), 200, fill_sign_in_page(kProduct));
  }
}

// ---- peers ---------------------------------------------------------------------------------

TEST(loopback_peer, LoopbackAddressTable) {
  struct Case {
    const char* address;
    bool loopback;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", true},         {"127.0.0.2", true},  {"127.255.255.254", true},
      {"126.255.255.255", false},  {"128.0.0.1", false}, {"10.0.0.1", false},
      {"0.0.0.0", false},          {"::1", true},        {"::", false},
      {"::ffff:127.0.0.1", false}, {"fe80::1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // Large enough and suitably aligned for either address family; the colon in the text decides
    // which one is filled in.
    sockaddr_storage peer{};
    if (std::strchr(c.address, ':') != nullptr) {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(peer);
      v6.sin6_family = AF_INET6;
      ASSERT_EQ(::inet_pton(AF_INET6, c.address, &v6.sin6_addr), 1);
    } else {
      auto& v4 = reinterpret_cast<sockaddr_in&>(peer);
      v4.sin_family = AF_INET;
      ASSERT_EQ(::inet_pton(AF_INET, c.address, &v4.sin_addr), 1);
    }
    EXPECT_EQ(is_loopback_peer(peer), c.loopback);
  }
  // A family other than IPv4 and IPv6 has no loopback address to compare, so the answer must be
  // no.
  sockaddr_storage unix_peer{};
  unix_peer.ss_family = AF_UNIX;
  EXPECT_FALSE(is_loopback_peer(unix_peer));
}

TEST(loopback_peer, OtherLoopbackSourceIsServed) {
  RunningWait wait = start_wait();
  in_addr source{};
  ASSERT_EQ(::inet_pton(AF_INET, "127.0.0.2", &source), 1);
  auto fd = connect_to(wait.port, source);
  ASSERT_TRUE(fd.has_value()) << os_error(fd.error());
  send_all(fd->get(), "GET /oauth/callback?code=2 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(read_to_end(fd->get()), success_answer());
  const auto result = wait.result.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, callback_url(wait.port, "/oauth/callback?code=2"));
}

std::optional<in_addr> non_loopback_ipv4() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<in_addr> found;
  for (ifaddrs* it = list; it != nullptr && !found; it = it->ifa_next) {
    // An interface may have no address at all, so the null check has to come before the family is
    // read.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    // Copied by value, because the list it comes from is freed before the function returns.
    const auto address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr;
    if ((ntohl(address.s_addr) >> 24) != 127) found = address;
  }
  ::freeifaddrs(list);
  return found;
}

TEST(loopback_peer, NonLoopbackPeerIsClosedSilently) {
  const auto source = non_loopback_ipv4();
  if (!source) GTEST_SKIP() << "no non-loopback IPv4 address on this machine";

  RunningWait wait = start_wait();
  auto fd = connect_to(wait.port, source);
  if (!fd) {
    // The wait is already running, so it is ended properly before skipping; otherwise the test
    // would block on it until the deadline.
    finish_with_redirect(wait, "/oauth/callback?code=skip");
    GTEST_SKIP() << "cannot reach 127.0.0.1 from a non-loopback source: " << os_error(fd.error());
  }
  send_all(fd->get(), "GET /oauth/callback?code=stranger HTTP/1.1\r\n\r\n");
  EXPECT_EQ(read_to_end(fd->get()), "");  // closed (or reset) without a single byte
  // The stranger sent a well-formed redirect, yet the wait must still be open and return the local
  // one.
  finish_with_redirect(wait, "/oauth/callback?code=local");
}

// ---- failures that end the wait ------------------------------------------------------------

TEST(loopback_failure, RequestLineCannotBeRead) {
  // Unlike a request that is read and turned down, a request line that cannot be read ends the
  // whole wait with an error.
  constexpr std::string_view kPrefix = "Could not read the sign-in response: ";
  const std::string timed_out = std::string(kPrefix) + "timed out waiting for the request";
  const std::string not_utf8 = std::string(kPrefix) + "stream did not contain valid UTF-8";

  using WaitEnded = std::function<bool()>;
  struct Case {
    const char* name;
    // Acts as the browser on a connected socket, keeping it open until the wait has ended unless
    // the case is about closing it.
    std::function<void(int, const WaitEnded&)> client;
    std::string failure;
  };
  // The loop body is empty, but this is not a busy loop: each call of `ended` waits up to 50 ms
  // for the result.
  const auto hold = [](const WaitEnded& ended) {
    while (!ended()) {
    }
  };
  const std::vector<Case> cases = {
      {"silence", [&](int, const WaitEnded& ended) { hold(ended); }, timed_out},
      {"partial line then silence",
       [&](int fd, const WaitEnded& ended) {
         // No line feed follows, so the listener goes on waiting for the rest of the line.
         send_all(fd, "GET /oauth/callback?code=");
         hold(ended);
       },
       timed_out},
      // The time-out covers the whole line, so trickling bytes does not keep the wait alive.
      {"trickle",
       [](int fd, const WaitEnded& ended) {
         while (!ended()) ::send(fd, "a", 1, MSG_NOSIGNAL);
       },
       timed_out},
      {"invalid byte",
       [&](int fd, const WaitEnded& ended) {
         // The byte 0xFF cannot occur anywhere in UTF-8.
         send_all(fd, "GET /oauth/callback?code=\xff HTTP/1.1\r\n\r\n");
         hold(ended);
       },
       not_utf8},
      {"overlong encoding",
       [&](int fd, const WaitEnded& ended) {
         // 0xC0 0xAF is a two-byte form of "/", which UTF-8 allows only as a single byte.
         send_all(fd, "GET /oauth/callback?x=\xc0\xaf HTTP/1.1\r\n");
         hold(ended);
       },
       not_utf8},
      {"encoded surrogate",
       [&](int fd, const WaitEnded& ended) {
         // These three bytes would decode to U+D800, a surrogate, which is not allowed in UTF-8.
         send_all(fd, "GET /oauth/callback?x=\xed\xa0\x80 HTTP/1.1\r\n");
         hold(ended);
       },
       not_utf8},
      {"sequence cut by end of stream",
       [&](int fd, const WaitEnded& ended) {
         // 0xE2 announces a three-byte sequence, but the stream ends after two of them.
         send_all(fd, "GET /oauth/callback?x=\xe2\x82");
         ::shutdown(fd, SHUT_WR);
         hold(ended);
       },
       not_utf8},
      {"reset",
       [](int fd, const WaitEnded&) {
         // This case does not hold the connection. It sets a zero linger time and returns, and the
         // reset goes out when the socket is closed at the end of the block below.
         linger hard{1, 0};
         ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
       },
       std::string(kPrefix) + os_error(ECONNRESET)},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WaitOptions options = test_options();
    // Short enough to keep the silent cases quick, and far below the 30 s deadline, so the two
    // time-outs cannot be confused.
    options.read_timeout = 400ms;
    RunningWait wait = start_wait(options);
    {
      // Lives in its own block, so the socket is closed before the result is collected; the reset
      // case depends on that close.
      auto fd = connect_to(wait.port);
      ASSERT_TRUE(fd.has_value()) << os_error(fd.error());
      // `wait_for` only looks at the future, so the result is still there for `get` afterwards.
      c.client(fd->get(), [&] { return wait.result.wait_for(50ms) == std::future_status::ready; });
    }
    const auto result = wait.result.get();
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error(), c.failure);
    EXPECT_TRUE(port_refuses(wait.port));
  }
}

TEST(loopback_failure, DeadlinePassesWithoutABrowser) {
  WaitOptions options = test_options();
  // With a poll of 50 ms this leaves about six passes, so the deadline is noticed by a wait that
  // has been polling for a while, not at its start.
  options.deadline = 300ms;
  options.poll_interval = 50ms;
  RunningWait wait = start_wait(options);
  const auto result = wait.result.get();
  ASSERT_FALSE(result.has_value()) << *result;
  EXPECT_EQ(result.error(), "Sign-in timed out. Please try again.");
  EXPECT_TRUE(port_refuses(wait.port));
}

TEST(loopback_failure, DeadlineWinsOverAQueuedRequest) {
  WaitOptions options = test_options();
  // The deadline has already passed when the wait begins, so it must be looked at before any
  // connection is accepted.
  options.deadline = 0ms;
  auto listener = bind_listener(kProduct);
  ASSERT_TRUE(listener.has_value());
  // Already queued, but the deadline comes first.
  auto fd = connect_to(listener->port);
  ASSERT_TRUE(fd.has_value());
  send_all(fd->get(), "GET /oauth/callback?code=late HTTP/1.1\r\n\r\n");
  // Called directly instead of through `start_wait`, since it returns at once.
  const auto result = wait_for_redirect(std::move(*listener), options);
  ASSERT_FALSE(result.has_value()) << *result;
  EXPECT_EQ(result.error(), "Sign-in timed out. Please try again.");
}

TEST(loopback_failure, ListenerThatCannotBeArmedOrAccept) {
  {
    // An empty `UniqueFd` holds no open descriptor, so preparing the socket fails with `EBADF`
    // before anything is accepted.
    LoopbackListener broken{UniqueFd{}, std::string(kProduct), 1};
    const auto result = wait_for_redirect(std::move(broken), test_options());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Could not arm the sign-in listener: " + os_error(EBADF));
  }
  {
    // A socket that was never told to listen.
    LoopbackListener idle{UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
                          std::string(kProduct), 1};
    ASSERT_TRUE(idle.socket);
    // The descriptor is valid here, so the preparation succeeds and it is `accept` that fails,
    // with `EINVAL`. The different message shows which step failed.
    const auto result = wait_for_redirect(std::move(idle), test_options());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Sign-in listener failed: " + os_error(EINVAL));
  }
}

// ---- cancel --------------------------------------------------------------------------------

TEST(loopback_cancel, CancelEndsARunningWaitAndClosesThePort) {
  WaitOptions options = test_options();
  options.poll_interval = 200ms;
  // Taken before the cancel is requested, which is what makes the cancel apply to this wait.
  options.cancel_ticket = take_cancel_ticket();
  RunningWait wait = start_wait(options);
  // Proof the wait is polling: a rejected request is answered before the cancel.
  EXPECT_EQ(round_trip(wait.port, "GET /favicon.ico HTTP/1.1\r\n\r\n"), kNotFoundAnswer);
  request_cancel();
  const auto result = wait.result.get();
  ASSERT_FALSE(result.has_value()) << *result;
  EXPECT_EQ(result.error(), "SIGN_IN_CANCELLED");
  EXPECT_TRUE(port_refuses(wait.port));
}

// Waits until the listening socket's accept queue is empty (Linux reports its length in
// tcpi_unacked), i.e. the wait has taken every connection made so far.
void wait_until_accepted(int listening_fd) {
  for (;;) {
    tcp_info info{};
    socklen_t length = sizeof info;
    ASSERT_EQ(::getsockopt(listening_fd, IPPROTO_TCP, TCP_INFO, &info, &length), 0)
        << os_error(errno);
    // An empty queue also describes a socket nobody has connected to, so call this only after
    // `connect_to` has returned.
    if (info.tcpi_unacked == 0) return;
    std::this_thread::sleep_for(5ms);
  }
}

// A cancel must also be noticed while the wait is reading from a client, not just between
// connections. One pass sends nothing and the other an unfinished line, so both leave the wait
// stuck in its read.
TEST(loopback_cancel, CancelEndsAWaitThatIsReadingASilentConnection) {
  for (const char* sent : {"", "GET /oauth/callback?code="}) {
    SCOPED_TRACE(sent);
    auto listener = bind_listener(kProduct);
    ASSERT_TRUE(listener.has_value()) << listener.error();
    // A second handle on the listening socket, only to watch its accept queue.
    UniqueFd probe(::dup(listener->socket.get()));
    ASSERT_TRUE(probe);
    WaitOptions options = test_options();
    options.poll_interval = 200ms;
    options.read_timeout = 20s;  // only the cancel can end this wait with its own outcome
    options.deadline = 60s;
    options.cancel_ticket = take_cancel_ticket();
    // The listener is moved away here, which is why the second handle had to be made before.
    RunningWait wait = start_wait(std::move(*listener), options);

    auto fd = connect_to(wait.port);
    ASSERT_TRUE(fd.has_value()) << os_error(fd.error());
    send_all(fd->get(), sent);
    wait_until_accepted(probe.get());  // the wait is now reading this connection
    request_cancel();

    const auto result = wait.result.get();
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error(), "SIGN_IN_CANCELLED");
    // The silent connection is closed without an answer.
    EXPECT_EQ(read_to_end(fd->get()), "");
    // The duplicate refers to the same listening socket and keeps the port open by itself, so it
    // must be closed before the port can be found refusing.
    probe.reset();
    EXPECT_TRUE(port_refuses(wait.port));
  }
}

TEST(loopback_cancel, CancelBetweenTakingTheListenerAndTheFirstPassCounts) {
  auto listener = bind_listener(kProduct);
  ASSERT_TRUE(listener.has_value());
  WaitOptions options = test_options();
  options.cancel_ticket = take_cancel_ticket();  // the listener is handed over here
  request_cancel();                              // before the wait has begun
  // A browser already waiting does not win over the cancel.
  auto fd = connect_to(listener->port);
  ASSERT_TRUE(fd.has_value());
  send_all(fd->get(), "GET /oauth/callback?code=abc HTTP/1.1\r\n\r\n");
  // Both a cancel and a good request are pending when the wait starts, so the result shows that
  // the cancel is looked at first.
  const auto result = wait_for_redirect(std::move(*listener), options);
  ASSERT_FALSE(result.has_value()) << *result;
  EXPECT_EQ(result.error(), "SIGN_IN_CANCELLED");
}

// A cancel counts for tickets taken before it. If it were a flag left standing, it would end the
// next sign-in as soon as that began.
TEST(loopback_cancel, EarlierCancelDoesNotCountForALaterSignIn) {
  request_cancel();  // nothing in progress

  // With a ticket taken afterwards, and without one (taken as the wait starts).
  for (bool explicit_ticket : {true, false}) {
    SCOPED_TRACE(explicit_ticket);
    WaitOptions options = test_options();
    if (explicit_ticket) options.cancel_ticket = take_cancel_ticket();
    RunningWait wait = start_wait(options);
    // At a poll interval of 20 ms this is about five passes, enough for a leftover cancel to show
    // itself.
    std::this_thread::sleep_for(100ms);  // several passes
    finish_with_redirect(wait, "/oauth/callback?code=fresh");
  }
}

// A flag that a new sign-in clears would fail here: the fresh start would wipe out the cancel
// before the abandoned waits had seen it. Tickets let one request end the older waits and leave
// the newer one alone.
TEST(loopback_cancel, OneCancelEndsEveryAbandonedWaitButNotTheNewSignIn) {
  WaitOptions abandoned = test_options();
  // The long interval makes it likely that the polling wait has not yet looked when the fresh
  // ticket is taken.
  abandoned.poll_interval = 200ms;
  abandoned.cancel_ticket = take_cancel_ticket();

  // One abandoned wait already polling, one whose listener was taken but has not started.
  RunningWait polling = start_wait(abandoned);
  auto not_started = bind_listener(kProduct);
  ASSERT_TRUE(not_started.has_value());

  request_cancel();

  // The user starts over before either abandoned wait has looked at the cancel.
  WaitOptions fresh = test_options();
  // Taken after the cancel, so the cancel does not apply to it.
  fresh.cancel_ticket = take_cancel_ticket();
  RunningWait next = start_wait(fresh);
  // Starts later than the new sign-in but carries the old ticket, so it is the ticket that decides
  // and not the time the wait began.
  RunningWait late = start_wait(std::move(*not_started), abandoned);

  // Pointers are used because a `RunningWait` holds a future and cannot be copied into the list.
  for (RunningWait* wait : {&polling, &late}) {
    const auto result = wait->result.get();
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error(), "SIGN_IN_CANCELLED");
  }
  // The new sign-in still has to work after the older waits have ended.
  finish_with_redirect(next, "/oauth/callback?code=second-attempt");
}

}  // namespace
