/*
 * Keeps one running instance per name by holding a listening abstract Unix socket. claim drives
 * it: it first adopts a socket inherited through the environment, else binds the name, and when
 * the name is taken it sends the caller's message to the holder and reports that. On the holder's
 * side SocketListener accepts and reads clients through GLib sources on one main context, cuts the
 * text at the NUL byte, parses it and calls the callback. build_message and parse_message are the
 * two ends of one text format and must change together.
 */
#include "framework/linux/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>
#include <utility>

#include "framework/log.hpp"

namespace fw::single_instance {
namespace {

// A stalled or hostile client must not keep a connection (and a file descriptor) for long.
constexpr guint kClientSeconds = 5;
constexpr std::size_t kMaxClients = 32;
constexpr int kSendTimeoutSeconds = 5;

// Owns one descriptor; -1 means none. Moving empties the source, so the two objects never both
// close it.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string os_error(int err) { return std::system_category().message(err); }

// Sets whether `fd` closes when this process execs; false when that failed (errno says why).
bool set_close_on_exec(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, on ? (flags | FD_CLOEXEC) : (flags & ~FD_CLOEXEC)) == 0;
}

// Abstract address: sun_path starts with a NUL byte and the name is not NUL-terminated.
std::expected<std::pair<sockaddr_un, socklen_t>, std::string> abstract_address(
    std::string_view name) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // One byte of sun_path goes to the leading NUL, so of its 108 bytes on Linux the name may fill
  // at most 107.
  if (name.empty() || name.size() + 1 > sizeof addr.sun_path)
    return std::unexpected("the single-instance name does not fit a socket address");
  addr.sun_path[0] = '\0';
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  // The length counts exactly the bytes in use, because trailing NULs would become part of an
  // abstract name. A name of 3 bytes gives 2 + 1 + 3 = 6.
  return std::pair{addr, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())};
}

// Asks the kernel who is at the other end; a failed lookup counts as another user.
bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

// The source keeps `data` as a raw pointer with no destroy notifier, so whoever attaches it must
// call release before the data goes away. The returned pointer is the creator's reference; the
// context holds its own.
GSource* attach(GSource* source, GMainContext* context, GSourceFunc fn, gpointer data) {
  g_source_set_callback(source, fn, data, nullptr);
  g_source_attach(source, context);
  return source;
}

// Destroying detaches the source from its context, even from within its own callback, and the
// unref gives back the reference from attach. Nulling the pointer turns a repeated call into a
// no-op.
void release(GSource*& source) {
  if (!source) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

// Owns the listening socket and the clients whose message is still incomplete. The GLib callbacks
// change clients_ without a lock, so the object must be destroyed on the thread that runs the
// context.
class SocketListener final : public Listener {
 public:
  SocketListener(Fd fd, Callback callback, GMainContext* context)
      : fd_(std::move(fd)), callback_(std::move(callback)), context_(context) {
    accept_source_ = attach(g_unix_fd_source_new(fd_.get(), G_IO_IN), context_,
                            G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer self) -> gboolean {
                              static_cast<SocketListener*>(self)->accept_pending();
                              return G_SOURCE_CONTINUE;
                            }),
                            this);
  }

  ~SocketListener() override {
    // Sources go first: they hold raw pointers to this object and its clients, and watch
    // descriptors that are closed afterwards.
    release(accept_source_);
    for (auto& [id, client] : clients_) close_client(*client);
  }

  std::expected<std::string, std::string> keep_across_exec() override {
    if (!set_close_on_exec(fd_.get(), false)) return std::unexpected("fcntl: " + os_error(errno));
    return std::string(kInheritedVariable) + "=" + std::to_string(fd_.get());
  }

  void exec_failed() override { set_close_on_exec(fd_.get(), true); }

 private:
  // One connection. data collects the bytes before the NUL, and owner leads the C callbacks from
  // the client back to the listener.
  struct Client {
    SocketListener* owner = nullptr;
    Fd fd;
    std::string data;
    GSource* read_source = nullptr;
    GSource* timer = nullptr;
  };

  static void close_client(Client& c) {
    release(c.read_source);
    release(c.timer);
    c.fd.reset();
  }

  void drop(Client* c) {
    auto it = clients_.find(c);
    if (it == clients_.end()) return;
    close_client(*it->second);
    clients_.erase(it);
  }

  void accept_pending() {
    for (;;) {
      Fd conn(::accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!conn) return;  // EAGAIN, or a failure that the next wake-up retries
      // Abstract names are open to every local user: only our own user may hand over.
      if (!peer_is_same_user(conn.get()) || clients_.size() >= kMaxClients) continue;
      auto client = std::make_unique<Client>();
      Client* c = client.get();
      c->owner = this;
      c->fd = std::move(conn);
      c->read_source = attach(
          g_unix_fd_source_new(c->fd.get(),
                               static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR)),
          context_, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer data) -> gboolean {
            auto* c = static_cast<Client*>(data);
            c->owner->read_from(c);
            return G_SOURCE_CONTINUE;  // read_from destroys the source when the client is done
          }),
          c);
      // Runs from the accept and is not restarted by incoming data, so it limits the whole
      // transfer, not the pause between two reads.
      c->timer = attach(
          g_timeout_source_new_seconds(kClientSeconds), context_,
          +[](gpointer data) -> gboolean {
            auto* c = static_cast<Client*>(data);
            c->owner->drop(c);
            return G_SOURCE_REMOVE;
          },
          c);
      clients_.emplace(c, std::move(client));
    }
  }

  // Reads until the socket would block, a NUL arrives or the client fails. drop(c) frees the
  // client, so each path that drops it returns without touching c again.
  void read_from(Client* c) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(c->fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return drop(c);  // closed before the terminating NUL: not a message
      std::string_view chunk(buf, static_cast<std::size_t>(n));
      // Without a NUL, find gives npos and the whole chunk is appended. With one, only the bytes
      // before it count: "/tmp|app", a NUL and "xyz" store "/tmp|app", and the rest is discarded.
      std::size_t nul = chunk.find('\0');
      c->data.append(chunk.substr(0, nul));
      if (c->data.size() > kMaxMessageBytes) return drop(c);
      if (nul != std::string_view::npos) {
        // Taken out of the client before drop frees it. Dropping before delivery also gives back
        // its slot while the callback runs.
        std::string text = std::move(c->data);
        drop(c);
        deliver(text);
        return;
      }
    }
  }

  void deliver(std::string_view text) {
    auto message = parse_message(text);
    if (!message || !callback_) return;  // malformed messages are ignored
    // This runs beneath a GLib C callback, so a std::exception from the handler is logged here and
    // the listener carries on.
    try {
      callback_(std::move(*message));
    } catch (const std::exception& e) {
      log_line(std::string("second-launch handler failed: ") + e.what());
    }
  }

  Fd fd_;
  Callback callback_;
  GMainContext* context_;
  GSource* accept_source_ = nullptr;
  std::map<Client*, std::unique_ptr<Client>> clients_;
};

// Sends the message to the holder of `name`. The failure text says why nobody took it.
std::expected<void, std::string> hand_over(const sockaddr_un& addr, socklen_t len,
                                           std::string_view message) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected("socket: " + os_error(errno));
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected("the running instance did not answer: " + os_error(errno));
  if (!peer_is_same_user(fd.get()))
    return std::unexpected("the single-instance name is held by another user");
  timeval tv{kSendTimeoutSeconds, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  while (!message.empty()) {
    // send may take only part of the text, so the view is then shortened by what went out.
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
    // this process.
    ssize_t n = ::send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return std::unexpected("the running instance did not take the message: " + os_error(errno));
    message.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The listening socket the previous image of this process left open for us, if the environment
// names one. The note says what became of it (empty when the environment names none).
Fd take_inherited(const sockaddr_un& expected, socklen_t expected_len, std::string& note) {
  const char* text = std::getenv(kInheritedVariable);
  if (!text) return {};
  // Copied first, because unsetenv may invalidate the pointer getenv returned.
  const std::string value = text;
  ::unsetenv(kInheritedVariable);

  int fd = -1;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), fd);
  struct stat st {};
  // Standard streams and descriptors that are no socket belong to someone else: left alone.
  if (ec != std::errc() || end != value.data() + value.size() || fd <= STDERR_FILENO ||
      ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
    note = "ignored " + std::string(kInheritedVariable) + "=" + value + ": no inherited socket";
    return {};
  }
  // From here on the descriptor is ours: each refuse below leaves the scope and so closes it.
  Fd socket(fd);
  auto refuse = [&](std::string why) {
    note = "closed the inherited single-instance socket " + value + ": " + why;
    return Fd();
  };
  int domain = 0, type = 0, listening = 0;
  socklen_t len = sizeof domain;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 || domain != AF_UNIX)
    return refuse("not a Unix socket");
  len = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
    return refuse("not a stream socket");
  len = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening)
    return refuse("not listening");
  sockaddr_un bound{};
  socklen_t bound_len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0 ||
      bound_len != expected_len ||
      std::memcmp(&bound, &expected, static_cast<std::size_t>(expected_len)) != 0)
    return refuse("bound to another name");
  // Our children must not inherit it; the listener expects a non-blocking socket.
  const int status = ::fcntl(fd, F_GETFL);
  if (!set_close_on_exec(fd, true) || status < 0 || ::fcntl(fd, F_SETFL, status | O_NONBLOCK) != 0)
    return refuse("fcntl: " + os_error(errno));
  note = "kept the single-instance name through the restart (socket " + value + ")";
  return socket;
}

}  // namespace

// User 1000 on display :0 with the identifier app gives app-sim-1000-:0. Without DISPLAY, or with
// an empty one, the last part is left out.
std::string socket_name(std::string_view identifier) {
  std::string name = std::string(identifier) + "-sim-" + std::to_string(::geteuid());
  if (const char* display = g_getenv("DISPLAY"); display && *display)
    name.append("-").append(display);
  return name;
}

std::string build_message(std::string_view cwd, const std::vector<std::string>& args) {
  const bool escaped = cwd.starts_with(kEscapedForm) || cwd.find('|') != std::string_view::npos ||
                       std::any_of(args.begin(), args.end(), [](const std::string& a) {
                         return a.find('|') != std::string::npos;
                       });
  std::string out;
  auto field = [&](std::string_view text) {
    if (!escaped) {
      out.append(text);
      return;
    }
    for (char c : text) {
      if (c == '\\' || c == '|') out.push_back('\\');
      out.push_back(c);
    }
  };
  // Folder /tmp with the arguments app and a|b gives the marker and then /tmp|app|a\|b; with app
  // and b it is plain /tmp|app|b.
  if (escaped) out.push_back(kEscapedForm);
  field(cwd);
  for (const auto& a : args) {
    out.push_back('|');
    field(a);
  }
  // This NUL tells read_from that the message is complete. It is part of the returned string, so a
  // sender must pass the full size, not a C string.
  out.push_back('\0');
  return out;
}

std::optional<Message> parse_message(std::string_view text) {
  if (text.empty() || text.size() > kMaxMessageBytes) return std::nullopt;
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const bool escaped = text.starts_with(kEscapedForm);
  if (escaped) text.remove_prefix(1);

  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '|') {
      fields.emplace_back();
    } else if (c == '\\' && escaped) {
      if (i + 1 == text.size() || (text[i + 1] != '\\' && text[i + 1] != '|')) return std::nullopt;
      fields.back().push_back(text[++i]);
    } else {
      fields.back().push_back(c);
    }
  }
  if (fields.size() < 2) return std::nullopt;
  Message m;
  m.cwd = std::move(fields.front());
  m.args.assign(std::make_move_iterator(fields.begin() + 1), std::make_move_iterator(fields.end()));
  return m;
}

Claim claim(std::string_view name, std::string_view message, Listener::Callback on_message,
            GMainContext* context) {
  // Starts as kOrdinary, so each early return that leaves the role alone means running without the
  // service, with the reason in note.
  Claim out;
  auto addr = abstract_address(name);
  if (!addr) {
    out.note = addr.error();
    return out;
  }
  // Must come before bind: the inherited socket already holds the name, so binding first would
  // fail with EADDRINUSE and this process would connect to itself.
  if (Fd inherited = take_inherited(addr->first, addr->second, out.inherited)) {
    out.role = Role::kFirst;
    out.listener =
        std::make_unique<SocketListener>(std::move(inherited), std::move(on_message), context);
    return out;
  }
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) {
    out.note = "socket: " + os_error(errno);
    return out;
  }
  // The kernel lets one socket at a time hold the name, so bind itself decides between
  // simultaneous launches.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr->first), addr->second) == 0) {
    if (::listen(fd.get(), 16) != 0) {
      out.note = "listen: " + os_error(errno);
      return out;
    }
    out.role = Role::kFirst;
    out.listener = std::make_unique<SocketListener>(std::move(fd), std::move(on_message), context);
    return out;
  }
  if (errno != EADDRINUSE) {
    out.note = "bind: " + os_error(errno);
    return out;
  }
  if (auto sent = hand_over(addr->first, addr->second, message); !sent) {
    out.note = sent.error();
    return out;
  }
  out.role = Role::kHandedOver;
  return out;
}

// The kernel ends each argument with a NUL, so empty ones survive: app, NUL, NUL, x, NUL gives
// app, an empty argument and x. An unreadable file gives an empty list.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string own_working_folder() {
  gchar* dir = g_get_current_dir();
  std::string out = dir ? dir : "";
  g_free(dir);
  return out;
}

}  // namespace fw::single_instance
