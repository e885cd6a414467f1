// A small HTTP/1.1 server on 127.0.0.1 for tests: a port of its own, one thread per connection,
// keep-alive, request bodies by Content-Length, and a handler that writes each response itself
// (so it can stall, stream or drop the connection). Every request is recorded before the
// handler runs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The size check comes first because the three-iterator std::equal reads as many characters from
// `b` as `a` has. The cast to unsigned char is needed since std::tolower is undefined for negative
// char values.
inline bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A parsed request that owns all its text. Headers keep the order and spelling in which they
// arrived, and repeated names stay as separate entries.
struct HttpRequest {
  std::string method;
  std::string target;  // "/path?query"
  Headers headers;
  std::string body;

  // The first header of that name (letter case ignored).
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (iequal(n, name)) return v;
    return std::nullopt;
  }
  // `header` shows only the first match, so this is how a test notices a header that was sent
  // twice or not at all.
  std::size_t header_count(std::string_view name) const {
    return static_cast<std::size_t>(std::count_if(
        headers.begin(), headers.end(), [&](const auto& h) { return iequal(h.first, name); }));
  }
};

// A complete response with Content-Length.
inline std::string http_response(int status, std::string_view reason, const Headers& headers = {},
                                 std::string_view body = {}) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  // A 204 or 304 response has no body by definition, so it gets no length. `body` is appended
  // whatever the status, so leave it empty for these two.
  if (status != 204 && status != 304)
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

// One chunk of a chunked body; an empty `data` gives the terminating chunk.
inline std::string http_chunk(std::string_view data) {
  char size[32];
  // The size is in hex without a prefix: 26 bytes give "1a\r\n", and empty data gives "0\r\n\r\n"
  // in total, which ends the body.
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return std::string(size) + std::string(data) + "\r\n";
}

// The handler's view of one connection. It borrows the descriptor, which `serve` closes, and
// refers to the server's stop flag, so it must not be kept after the handler returns.
class HttpConnection {
 public:
  HttpConnection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

  // Writes every byte; false when the peer has gone.
  bool write(std::string_view raw) {
    while (!raw.empty()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed peer into an error return instead of a SIGPIPE that would end the test process.
      const ssize_t n = ::send(fd_, raw.data(), raw.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      raw.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Waits until the peer closes the connection (true) or `limit` passes or the server stops.
  bool wait_for_close(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!stopping_ && std::chrono::steady_clock::now() < end) {
      // Polling in 20 ms slices lets the loop notice a server stop or the time limit. POLLRDHUP
      // reports the peer's close even while unread bytes are still queued.
      pollfd p{fd_, POLLIN | POLLRDHUP, 0};
      if (::poll(&p, 1, 20) > 0) {
        if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
        char c;
        // Peeking leaves the byte in the socket, so a request the client sent early can still be
        // read by `read_request` afterwards.
        const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) return true;
        // Unread data makes poll return at once every time; without this pause the loop would
        // spin.
        if (n > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return false;
  }

  // Ends the connection once the handler returns.
  void close_after() { close_ = true; }
  bool closing() const { return close_; }
  bool stopping() const { return stopping_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
  bool close_ = false;
};

// One thread accepts and each connection gets its own thread running `serve`. The handler runs on
// those threads without the lock, so with several connections it can run concurrently and must
// guard its own state. `mutex_` covers the recorded requests, the open descriptors and the thread
// list.
class LoopbackHttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpConnection&)>;

  explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
      ::close(listen_fd_);
      throw std::runtime_error("bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once the listening socket and the port are set, because the thread uses the
    // socket straight away.
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  // The order matters. Joining the accept thread first means no descriptor or thread can be added
  // later. Shutting down the sockets then wakes threads blocked in send or recv. The joins happen
  // outside the lock because `serve` takes it to finish. A handler that never returns blocks here.
  ~LoopbackHttpServer() {
    stopping_ = true;
    accept_thread_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    ::close(listen_fd_);
  }

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path) const { return origin() + std::string(path); }

  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  std::size_t connection_count() const { return connections_.load(); }

  // `n` is the total since the server started, not the number of further requests. A request
  // counts before its handler runs, so its response may not have been sent yet.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The timeout bounds how long the destructor waits for this thread to see `stopping_`.
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      connections_.fetch_add(1);
      std::lock_guard lock(mutex_);
      open_fds_.push_back(fd);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Reads until `buffer` holds `n` bytes; false on end of stream or stop.
  bool fill(int fd, std::string& buffer, std::size_t n) {
    // `n` is the total size wanted, not an amount to add. A read may bring in more than that; the
    // surplus stays in `buffer` for the next step or request.
    char chunk[64 * 1024];
    while (buffer.size() < n) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 20);
      if (stopping_) return false;
      if (ready <= 0) continue;
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
  }

  std::optional<HttpRequest> read_request(int fd, std::string& buffer, HttpConnection& conn) {
    std::size_t head_end;
    // Asking for one byte more than is held waits for any new data, after which the search for the
    // blank line is repeated.
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!fill(fd, buffer, buffer.size() + 1)) return std::nullopt;
    HttpRequest req;
    // `head` and the views cut from it point into `buffer`, so everything kept must be copied into
    // `req` before the erase below.
    std::string_view head(buffer.data(), head_end);
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    auto sp1 = request_line.find(' ');
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // position 4: "/a?b=1".
    auto sp2 = request_line.find(' ', sp1 + 1);
    req.method = std::string(request_line.substr(0, sp1));
    req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
    while (!rest.empty()) {
      auto end = rest.find("\r\n");
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
      auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    buffer.erase(0, head_end + 4);
    // A client that sends this header may hold back its body until it gets the interim reply, so
    // the reply must go out before the body is awaited.
    if (auto expect = req.header("Expect"); expect && iequal(*expect, "100-continue"))
      conn.write("HTTP/1.1 100 Continue\r\n\r\n");
    // Without a Content-Length the body is empty and `fill` returns at once. With length 5 and
    // "helloGET /" buffered, the body is "hello" and "GET /" remains for the next request.
    std::size_t length = 0;
    if (auto cl = req.header("Content-Length")) length = std::stoul(*cl);
    if (!fill(fd, buffer, length)) return std::nullopt;
    req.body = buffer.substr(0, length);
    buffer.erase(0, length);
    return req;
  }

  void serve(int fd) {
    HttpConnection conn(fd, stopping_);
    // Lives as long as the connection, since bytes read past one request belong to the next.
    std::string buffer;
    while (!stopping_) {
      auto req = read_request(fd, buffer, conn);
      if (!req) break;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(*req);
      }
      arrived_.notify_all();
      handler_(*req, conn);
      if (conn.closing()) break;
      if (auto c = req->header("Connection"); c && iequal(*c, "close")) break;
    }
    // Closing and forgetting the descriptor under one lock keeps the destructor from shutting down
    // a number the system has already reused. A new connection given the same number is added only
    // after this erase.
    std::lock_guard lock(mutex_);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    std::erase(open_fds_, fd);
  }

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<HttpRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
};

// A port on 127.0.0.1 with nothing listening (bound, then released).
inline std::uint16_t unused_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // The port was left at 0, so bind let the system choose one; the address has to be read back to
  // learn it.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The port is free only as of the close above, and another process may take it later, so use it
  // soon.
  return ntohs(addr.sin_port);
}

}  // namespace testsupport
