// The single-instance name through a restart: the running instance restarts itself with the
// process plugin's "process.restart" (a real exec of this test binary, which then plays the new
// image), and the name stays held from the exec until the new image serves it.
#include <fcntl.h>
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/linux/single_instance.hpp"
#include "framework/plugins/process_plugin.hpp"
#include "framework/plugins/single_instance_plugin.hpp"
#include "support/fake_app.hpp"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using veltora::testing::FakeApp;

// Set in the running instance before it restarts: the new image (this binary again) then plays
// the restarted program for the identifier it names instead of running the tests.
constexpr char kRestartedImage[] = "VELTORA_TEST_RESTARTED_IMAGE";

std::string unique_identifier() {
  static std::atomic<int> counter{0};
  return "veltora-restart-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

FakeApp app_for(const std::string& identifier) {
  fw::Context ctx;
  ctx.identifier = identifier;
  return FakeApp(std::move(ctx));
}

bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

// This process's descriptor of the socket bound to the abstract `name`, or -1.
int descriptor_bound_to(const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_un addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
    if (addr.sun_family != AF_UNIX || len <= offsetof(sockaddr_un, sun_path) + 1) continue;
    if (addr.sun_path[0] != '\0') continue;
    std::string bound(addr.sun_path + 1, len - offsetof(sockaddr_un, sun_path) - 1);
    if (bound == name) return fd;
  }
  return -1;
}

bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

std::vector<std::string> own_environment() {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) out.emplace_back(*e);
  std::sort(out.begin(), out.end());
  return out;
}

void say(const std::string& line) {
  std::string text = line + "\n";
  (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

// The new image: waits for the test's word before it claims the name, so that the test can
// launch a second instance in the gap between the exec and the claim; then serves the name until
// the second launch's message arrives and reports what it sees.
[[noreturn]] void play_restarted_image(const std::string& identifier) {
  ::unsetenv(kRestartedImage);
  say("started");
  char c = 0;
  while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
  }
  FakeApp app = app_for(identifier);
  std::optional<fw::single_instance::Message> got;
  auto plugin = fw::make_single_instance_plugin(
      [&](fw::App&, const std::vector<std::string>& args, const std::string& cwd) {
        got = fw::single_instance::Message{cwd, args};
      },
      {.args = std::vector<std::string>{"restarted"}, .cwd = "/", .handed_over = [] {
         say("handed over to another instance");
         std::_Exit(3);
       }});
  if (auto r = plugin.init(app); !r) {
    say("init failed: " + r.error());
    std::_Exit(4);
  }
  if (!iterate_until([&] { return got.has_value(); })) {
    say("no message arrived");
    std::_Exit(5);
  }
  std::string message = fw::single_instance::build_message(got->cwd, got->args);
  message.pop_back();  // the terminating NUL
  say("message " + message);
  const int fd = descriptor_bound_to(fw::single_instance::socket_name(identifier));
  say(std::string("close-on-exec ") + (fd >= 0 && close_on_exec(fd) ? "yes" : "no"));
  for (const auto& e : own_environment()) say("env " + e);
  std::_Exit(0);
}

// Runs before the tests: in the new image it takes over and never returns.
const bool kPlaysRestartedImage = [] {
  if (const char* identifier = std::getenv(kRestartedImage)) play_restarted_image(identifier);
  return false;
}();

// Reads `fd` to its end (bounded, so that a stuck child fails the test instead of hanging it).
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) return out + "\n<no end of output>";
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::string read_line(int fd) {
  std::string out;
  char c = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0 || ::read(fd, &c, 1) != 1 || c == '\n') return out;
    out.push_back(c);
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST(single_instance_restart, a_launch_between_the_exec_and_the_new_image_reaches_the_new_image) {
  const std::string identifier = unique_identifier();
  int to_child[2], from_child[2], child_errors[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  ASSERT_EQ(::pipe(child_errors), 0);

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The running instance, restarted the way the page restarts it after an update.
    ::dup2(to_child[0], STDIN_FILENO);
    ::dup2(from_child[1], STDOUT_FILENO);
    ::dup2(child_errors[1], STDERR_FILENO);
    FakeApp app = app_for(identifier);
    auto single = fw::make_single_instance_plugin(
        nullptr, {.args = std::vector<std::string>{"running"}, .cwd = "/", .handed_over = [] {
                    std::_Exit(98);
                  }});
    auto process = fw::make_process_plugin();
    if (!single.init(app) || !process.init(app)) std::_Exit(97);
    ::setenv(kRestartedImage, identifier.c_str(), 1);
    std::optional<fw::Reply> reply;
    fw::Invocation inv{
        "main", "process.restart", "{}", {}, [&](fw::Reply r) { reply = std::move(r); }};
    process.commands.at("process.restart")(app, inv);
    say("the restart answered: " + (reply && !reply->has_value() ? reply->error() : "?"));
    std::_Exit(99);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  ::close(child_errors[1]);

  ASSERT_EQ(read_line(from_child[0]), "started") << read_all(from_child[0]);

  // A second launch while the new image has not claimed the name yet.
  FakeApp launched = app_for(identifier);
  bool handed_over = false;
  auto second = fw::make_single_instance_plugin(
      [](fw::App&, const std::vector<std::string>&, const std::string&) {},
      {.args = std::vector<std::string>{"/usr/bin/veltora-tasks", "veltora-tasks://project/gap"},
       .cwd = "/home/gap",
       .handed_over = [&] { handed_over = true; }});
  ASSERT_TRUE(second.init(launched));
  EXPECT_TRUE(handed_over) << "the second launch found the name free and became the instance";

  (void)!::write(to_child[1], "go\n", 3);
  ::close(to_child[1]);
  const std::string out = read_all(from_child[0]);
  const std::string errors = read_all(child_errors[0]);
  ::close(from_child[0]);
  ::close(child_errors[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << "\n" << out << errors;
  ASSERT_EQ(WEXITSTATUS(status), 0) << out << errors;

  const auto said = lines_of(out);
  ASSERT_GE(said.size(), 2u) << out;
  EXPECT_EQ(said[0], "message /home/gap|/usr/bin/veltora-tasks|veltora-tasks://project/gap");
  // The adopted socket does not leak into the new image's own children.
  EXPECT_EQ(said[1], "close-on-exec yes");
  // The new image's environment is the running instance's (less the variable that made it play
  // the new image): the hand-over's entry is gone.
  std::vector<std::string> environment;
  for (const auto& l : said)
    if (l.starts_with("env ")) environment.push_back(l.substr(4));
  EXPECT_EQ(environment, own_environment());
  // One line on standard error says that the name was kept.
  const auto logged = lines_of(errors);
  ASSERT_EQ(logged.size(), 1u) << errors;
  EXPECT_THAT(logged[0], HasSubstr("[app] kept the single-instance name through the restart"));
}

TEST(single_instance_restart, a_failed_exec_leaves_the_name_with_the_running_instance) {
  const std::string identifier = unique_identifier();
  const std::string name = fw::single_instance::socket_name(identifier);
  FakeApp running = app_for(identifier);
  std::vector<std::vector<std::string>> received;
  auto first = fw::make_single_instance_plugin(
      [&](fw::App&, const std::vector<std::string>& args, const std::string&) {
        received.push_back(args);
      },
      {.args = std::vector<std::string>{"running"}, .cwd = "/", .handed_over = [] {
         ADD_FAILURE() << "the running instance must not end";
       }});
  ASSERT_TRUE(first.init(running));
  const int fd = descriptor_bound_to(name);
  ASSERT_GE(fd, 0);
  const auto environment = own_environment();

  const std::string error = fw::restart_process({"/nonexistent/veltora-tasks", {"veltora-tasks"}});
  fw::set_before_restart(nullptr);
  EXPECT_THAT(error, HasSubstr("restart failed"));

  // The socket would leak into any later child again otherwise; nothing stays in the environment.
  EXPECT_TRUE(close_on_exec(fd));
  EXPECT_EQ(descriptor_bound_to(name), fd);
  EXPECT_EQ(own_environment(), environment);

  FakeApp launched = app_for(identifier);
  bool handed_over = false;
  auto second = fw::make_single_instance_plugin(
      nullptr, {.args = std::vector<std::string>{"/usr/bin/veltora-tasks", "--again"},
                .cwd = "/",
                .handed_over = [&] { handed_over = true; }});
  ASSERT_TRUE(second.init(launched));
  EXPECT_TRUE(handed_over);
  ASSERT_TRUE(iterate_until([&] { return !received.empty(); }));
  EXPECT_EQ(received[0], (std::vector<std::string>{"/usr/bin/veltora-tasks", "--again"}));
}

// ---- what the new image adopts ----

int abstract_listener(const std::string& name) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);  // as inherited: blocking, not close-on-exec
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

TEST(single_instance_restart, the_inherited_socket_is_adopted_only_when_it_listens_on_the_name) {
  using fw::single_instance::claim;
  using fw::single_instance::kInheritedVariable;
  using fw::single_instance::Role;
  const std::string name = fw::single_instance::socket_name(unique_identifier());

  // The real hand-over: the listener itself, adopted, made close-on-exec and non-blocking, and
  // serving the name.
  {
    const int inherited = abstract_listener(name);
    ASSERT_GE(inherited, 0);
    ::setenv(kInheritedVariable, std::to_string(inherited).c_str(), 1);
    std::vector<std::string> received;
    auto c = claim(name, "", [&](fw::single_instance::Message m) { received = m.args; });
    ASSERT_EQ(c.role, Role::kFirst) << c.note;
    EXPECT_EQ(std::getenv(kInheritedVariable), nullptr);
    EXPECT_THAT(c.inherited, HasSubstr("kept the single-instance name"));
    EXPECT_EQ(descriptor_bound_to(name), inherited);
    EXPECT_TRUE(close_on_exec(inherited));
    EXPECT_TRUE(::fcntl(inherited, F_GETFL) & O_NONBLOCK);
    auto second = claim(name, fw::single_instance::build_message("/", {"app", "--x"}),
                        [](fw::single_instance::Message) {});
    EXPECT_EQ(second.role, Role::kHandedOver) << second.note;
    ASSERT_TRUE(iterate_until([&] { return !received.empty(); }));
    EXPECT_EQ(received, (std::vector<std::string>{"app", "--x"}));
  }
  EXPECT_EQ(descriptor_bound_to(name), -1);

  // Anything else: the name is bound afresh; a socket that is not the listener is closed, while
  // what is no socket at all (the standard streams among them) is not this program's to close.
  struct Case {
    const char* what;
    std::function<int()> make;  // the descriptor to name, or -1 for a value that names none
    const char* value;          // the variable's text when make gives -1
    bool closed;
    const char* note;
  };
  const std::string other = name + "-other";
  const std::vector<Case> cases = {
      {"a listener on another name", [&] { return abstract_listener(other); }, "", true,
       "another name"},
      {"a connected Unix socket",
       [] {
         int sv[2];
         ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
         ::close(sv[1]);
         return sv[0];
       },
       "", true, "not listening"},
      {"a datagram Unix socket", [] { return ::socket(AF_UNIX, SOCK_DGRAM, 0); }, "", true,
       "not a stream socket"},
      {"an IP socket", [] { return ::socket(AF_INET, SOCK_STREAM, 0); }, "", true,
       "not a Unix socket"},
      {"a pipe",
       [] {
         int p[2];
         (void)!::pipe(p);
         ::close(p[1]);
         return p[0];
       },
       "", false, "no inherited socket"},
      {"standard error", [] { return -1; }, "2", false, "no inherited socket"},
      {"no number", [] { return -1; }, "12abc", false, "no inherited socket"},
      {"a closed descriptor", [] { return -1; }, "1000", false, "no inherited socket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = c.make();
    if (fd >= 0) {
      // Far above the numbers the claim's own socket gets, so that a closed one is not reused.
      const int high = ::fcntl(fd, F_DUPFD, 900);
      ::close(fd);
      fd = high;
    }
    const std::string value = fd >= 0 ? std::to_string(fd) : c.value;
    ::setenv(kInheritedVariable, value.c_str(), 1);
    auto claimed = claim(name, "", [](fw::single_instance::Message) {});
    EXPECT_EQ(claimed.role, Role::kFirst) << claimed.note;
    EXPECT_EQ(std::getenv(kInheritedVariable), nullptr);
    EXPECT_THAT(claimed.inherited, HasSubstr(c.note));
    const int bound = descriptor_bound_to(name);
    EXPECT_GE(bound, 0);
    EXPECT_NE(bound, fd);
    EXPECT_TRUE(is_open(STDERR_FILENO));
    if (fd >= 0) {
      EXPECT_EQ(is_open(fd), !c.closed);
      if (!c.closed) ::close(fd);
    }
  }
}

}  // namespace
