// The single-instance hand-over over real abstract Unix sockets: two claims in one process play
// the running instance and the second launch.
#include "framework/linux/single_instance.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/plugins/single_instance_plugin.hpp"

namespace {

using namespace std::chrono_literals;
using fw::single_instance::build_message;
using fw::single_instance::claim;
using fw::single_instance::Message;
using fw::single_instance::parse_message;
using fw::single_instance::Role;

// The process id keeps parallel test runs apart and the counter keeps calls within one run apart,
// as abstract names are shared between processes: in process 812 the calls give
// "veltora-test-812-0", then "veltora-test-812-1".
std::string unique_name() {
  static std::atomic<int> counter{0};
  return "veltora-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Runs `context` until `done` holds or the time runs out.
bool iterate_until(GMainContext* context, const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = 5s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // The condition is tested before the deadline, so one that already holds gives true however
    // short the timeout is.
    if (std::chrono::steady_clock::now() >= end) return false;
    // FALSE keeps the iteration from blocking when no source is ready, so the deadline is still
    // checked; the short sleep stops the loop from spinning.
    g_main_context_iteration(context, FALSE);
    g_usleep(2000);
  }
  return true;
}

// Connects to an abstract name directly, as a foreign client would.
int connect_raw(const std::string& name) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zero byte left at sun_path[0] by the empty initialiser marks the name as abstract, so the
  // text starts one byte later. The name must fit in what remains of sun_path, as the short ones
  // from unique_name do.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  // Each byte within the length belongs to an abstract name. Passing sizeof(addr) would add
  // trailing zeros and address a different socket, so the length is the offset of sun_path, the
  // zero byte and the text.
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return -1;
  }
  // The caller owns the descriptor and closes it; on failure it has already been closed and -1
  // comes back.
  return fd;
}

// A private main context, run only while a test iterates it. Tests declare it before their claims,
// so reverse destruction ends the claims first and drops this reference last.
struct OwnContext {
  OwnContext() : context(g_main_context_new()) {}
  ~OwnContext() { g_main_context_unref(context); }
  GMainContext* context;
};

TEST(single_instance, MessageIsFolderThenArgumentsJoinedByBarAndNulTerminated) {
  std::string m = build_message("/home/u", {"/usr/bin/veltora-tasks", "veltora-tasks://project/7"});
  EXPECT_EQ(m, std::string("/home/u|/usr/bin/veltora-tasks|veltora-tasks://project/7") + '\0');
  // The parser takes the text without its terminator and refuses a NUL inside it, so the last byte
  // is cut off first.
  auto parsed = parse_message(std::string_view(m).substr(0, m.size() - 1));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (Message{"/home/u", {"/usr/bin/veltora-tasks", "veltora-tasks://project/7"}}));
}

TEST(single_instance, ParsesWellFormedAndRefusesMalformedMessages) {
  struct Case {
    std::string text;
    std::optional<Message> expected;
  };
  // Splitting keeps empty fields: "|" is an empty folder plus one empty program path, and a
  // trailing bar adds an empty argument. The explicit length 13 keeps the bytes after the NUL;
  // without it the string would end at "/tmp|/bin" and parse well. The last text exceeds the limit
  // by the three bytes of "/t|".
  const std::vector<Case> cases = {
      {"/tmp|/bin/app", Message{"/tmp", {"/bin/app"}}},
      {"/tmp|/bin/app|a|b", Message{"/tmp", {"/bin/app", "a", "b"}}},
      {"|", Message{"", {""}}},
      {"/tmp|/bin/app|", Message{"/tmp", {"/bin/app", ""}}},
      {"", std::nullopt},                                 // nothing at all
      {"/tmp", std::nullopt},                             // no program path
      {std::string("/tmp|/bin\0app", 13), std::nullopt},  // NUL inside the text
      {"/t|" + std::string(fw::single_instance::kMaxMessageBytes, 'a'), std::nullopt},  // too long
  };
  for (const auto& c : cases) {
    // Cut to 40 characters so the oversized case does not flood a failure report.
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(parse_message(c.text), c.expected);
  }
}

TEST(single_instance, BarsInsideFieldsAreEscapedAndRoundTrip) {
  const std::string esc(1, fw::single_instance::kEscapedForm);
  struct Case {
    Message message;
    std::string wire;  // without the terminating NUL
  };
  // Only a message that needs the escaped form has its backslashes doubled. There a\|b becomes
  // a\\\|b: two characters for the backslash, two for the bar. In the last row the folder itself
  // begins with the marker, so in plain form it would be read as escaped; a second marker in front
  // prevents that.
  const std::vector<Case> cases = {
      // Nothing to escape: the plain form, backslashes left as they are.
      {{"/home/u", {"/bin/app", "veltora-tasks://project/7?org=3"}},
       "/home/u|/bin/app|veltora-tasks://project/7?org=3"},
      {{"C:\\", {"C:\\Apps\\app.exe", "veltora-tasks://project/a\\b"}},
       "C:\\|C:\\Apps\\app.exe|veltora-tasks://project/a\\b"},
      {{"/", {"/bin/app", "D:\\folder\\"}}, "/|/bin/app|D:\\folder\\"},
      // A bar in an argument or in the folder: the escaped form.
      {{"/home/u", {"/bin/app", "veltora-tasks://project/7?q=a|b"}},
       esc + "/home/u|/bin/app|veltora-tasks://project/7?q=a\\|b"},
      {{"/tmp/a|b", {"/bin/app"}}, esc + "/tmp/a\\|b|/bin/app"},
      {{"/", {"/bin/app", "|"}}, esc + "/|/bin/app|\\|"},
      {{"/", {"/bin/app", "a\\|b", "c\\"}}, esc + "/|/bin/app|a\\\\\\|b|c\\\\"},
      {{"/", {"/bin/app", "", "x|"}}, esc + "/|/bin/app||x\\|"},
      // A folder that starts with the marker cannot use the plain form.
      {{esc + "odd", {"/bin/app"}}, esc + esc + "odd|/bin/app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    const std::string built = build_message(c.message.cwd, c.message.args);
    EXPECT_EQ(built, c.wire + '\0');
    // Parsing starts from the expected text rather than the built one, so an error made alike in
    // both directions cannot cancel itself out.
    EXPECT_EQ(parse_message(c.wire), c.message);
  }
}

// Without the leading marker a backslash protects nothing: a\|b arrives as two arguments, "a\" and
// "b", where the escaped form would give one.
TEST(single_instance, OldFormMessagesReadAsBefore) {
  // What an older build sends, byte for byte: split at every bar, backslashes untouched.
  const std::vector<std::pair<std::string, Message>> cases = {
      {"C:\\|C:\\Apps\\app.exe|veltora-tasks://project/7",
       {"C:\\", {"C:\\Apps\\app.exe", "veltora-tasks://project/7"}}},
      {"/w|/bin/app|a\\|b", {"/w", {"/bin/app", "a\\", "b"}}},
      {"/w|/bin/app|a\\\\b|\\", {"/w", {"/bin/app", "a\\\\b", "\\"}}},
      {"/w|/bin/app|x\\y", {"/w", {"/bin/app", "x\\y"}}},
  };
  for (const auto& [wire, message] : cases) {
    SCOPED_TRACE(wire);
    EXPECT_EQ(parse_message(wire), message);
  }
}

TEST(single_instance, MalformedEscapedMessagesAreRefused) {
  const std::string esc(1, fw::single_instance::kEscapedForm);
  // In order: no bar at all; a folder without a program path; a bar that is escaped and so
  // separates nothing; a final backslash with nothing after it; a backslash before a character
  // that is neither a bar nor a backslash.
  for (const std::string& wire : {esc, esc + "/tmp", esc + "/tmp\\|/bin/app",
                                  esc + "/tmp|/bin/app\\", esc + "/tmp|/bin/\\app"}) {
    SCOPED_TRACE(wire);
    EXPECT_EQ(parse_message(wire), std::nullopt);
  }
}

TEST(single_instance, SecondLaunchHandsItsFolderAndArgumentsToTheFirst) {
  OwnContext loop;
  const std::string name = unique_name();
  // The callback holds this vector by reference, so it is declared before the claim that owns the
  // listener and outlives it.
  std::vector<Message> received;
  auto first = claim(
      name, build_message("/first", {"app"}), [&](Message m) { received.push_back(std::move(m)); },
      loop.context);
  ASSERT_EQ(first.role, Role::kFirst) << first.note;
  // Only the claim that got the name holds a listener, and it must stay in scope for as long as
  // the test expects messages to arrive.
  ASSERT_TRUE(first.listener);

  auto second = claim(
      name, build_message("/work dir", {"/usr/bin/app", "veltora-tasks://x/1"}),
      [](Message) { ADD_FAILURE() << "a second launch never listens"; }, loop.context);
  EXPECT_EQ(second.role, Role::kHandedOver) << second.note;
  EXPECT_FALSE(second.listener);

  ASSERT_TRUE(iterate_until(loop.context, [&] { return !received.empty(); }));
  // The first claim's own "/first" message is not delivered to its own callback; just the second
  // launch's message counts.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (Message{"/work dir", {"/usr/bin/app", "veltora-tasks://x/1"}}));

  // A launch without arguments besides the program path is handed over all the same.
  auto third = claim(name, build_message("/", {"/usr/bin/app"}), nullptr, loop.context);
  // This claim passed a null callback, which is enough for a launch that hands over and never
  // listens.
  EXPECT_EQ(third.role, Role::kHandedOver);
  // The vector still holds the earlier message, so the wait is for a total of two.
  ASSERT_TRUE(iterate_until(loop.context, [&] { return received.size() == 2; }));
  EXPECT_EQ(received[1], (Message{"/", {"/usr/bin/app"}}));
}

TEST(single_instance, LinkWithABarSurvivesTheHandOver) {
  OwnContext loop;
  const std::string name = unique_name();
  std::vector<Message> received;
  auto first = claim(
      name, build_message("/first", {"app"}), [&](Message m) { received.push_back(std::move(m)); },
      loop.context);
  ASSERT_EQ(first.role, Role::kFirst) << first.note;

  // The bar in the folder already forces the escaped form, so the backslashes must survive
  // doubling too: the folder travels as /home/u/a\|b\\c and has to come back unchanged.
  const Message sent{"/home/u/a|b\\c", {"/usr/bin/app", "veltora-tasks://project/7?q=x|y\\z"}};
  auto second = claim(name, build_message(sent.cwd, sent.args), nullptr, loop.context);
  ASSERT_EQ(second.role, Role::kHandedOver) << second.note;
  ASSERT_TRUE(iterate_until(loop.context, [&] { return received.size() == 1; }));
  EXPECT_EQ(received[0], sent);

  // An older build's plain message is still read the old way.
  auto old = claim(name, std::string("/w|/usr/bin/app|C:\\dir\\") + '\0', nullptr, loop.context);
  ASSERT_EQ(old.role, Role::kHandedOver) << old.note;
  ASSERT_TRUE(iterate_until(loop.context, [&] { return received.size() == 2; }));
  // Without the marker the final backslash is plain text and stays in the argument. In the escaped
  // form the same ending would be refused as an unfinished escape.
  EXPECT_EQ(received[1], (Message{"/w", {"/usr/bin/app", "C:\\dir\\"}}));
}

TEST(single_instance, MalformedOrUnfinishedMessagesAreIgnoredAndServingGoesOn) {
  OwnContext loop;
  const std::string name = unique_name();
  std::vector<Message> received;
  auto first = claim(
      name, "", [&](Message m) { received.push_back(std::move(m)); }, loop.context);
  ASSERT_EQ(first.role, Role::kFirst) << first.note;

  // This connection stays open during the wait, so the terminator, not the end of the stream,
  // completes its text.
  int no_bar = connect_raw(name);  // a NUL-terminated text without the program path
  ASSERT_GE(no_bar, 0);
  // Eight bytes: the seven letters and the NUL written after them.
  ASSERT_EQ(::write(no_bar, "garbage\0", 8), 8);
  int no_nul = connect_raw(name);  // closes before the terminating NUL
  ASSERT_GE(no_nul, 0);
  // Thirteen bytes without a NUL. The text would parse if it were terminated, so the missing
  // terminator alone is what gets it ignored.
  ASSERT_EQ(::write(no_nul, "/tmp|/bin/app", 13), 13);
  ::close(no_nul);

  // Give both a chance to be read before the well-formed one.
  iterate_until(
      loop.context, [] { return false; }, 200ms);
  ::close(no_bar);
  // The wait above has a condition that never holds, so it runs its full 200 ms and its false
  // result is expected.
  EXPECT_TRUE(received.empty());

  auto later = claim(name, build_message("/ok", {"/bin/app"}), nullptr, loop.context);
  ASSERT_EQ(later.role, Role::kHandedOver) << later.note;
  ASSERT_TRUE(iterate_until(loop.context, [&] { return !received.empty(); }));
  // Comparing the whole vector also shows that neither of the earlier texts was delivered late.
  EXPECT_EQ(received, (std::vector<Message>{{"/ok", {"/bin/app"}}}));
}

TEST(single_instance, NameTakenButNobodyAnsweringRunsAsAnOrdinaryInstance) {
  const std::string name = unique_name();
  // Bound but never listening: the state of an instance that has not started serving yet.
  int squatter = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The address is built as in connect_raw, with the exact length, because the claim must meet
  // this very name as taken.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&addr),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
            0);

  auto c = claim(name, build_message("/", {"app"}), [](Message) {});
  // The name cannot be bound and the connection is refused, since nothing listens. The launch then
  // goes on without a listener, and the note must say something about it.
  EXPECT_EQ(c.role, Role::kOrdinary);
  EXPECT_FALSE(c.listener);
  EXPECT_NE(c.note, "");
  ::close(squatter);
}

TEST(single_instance, NameIsFreeAgainWhenTheFirstInstanceEnds) {
  OwnContext loop;
  const std::string name = unique_name();
  {
    // The inner scope ends this claim before the next one. An abstract name leaves no file behind,
    // so it is free once its socket is closed.
    auto first = claim(
        name, "", [](Message) {}, loop.context);
    ASSERT_EQ(first.role, Role::kFirst);
  }
  auto next = claim(
      name, build_message("/", {"app"}), [](Message) {}, loop.context);
  EXPECT_EQ(next.role, Role::kFirst) << next.note;
}

// ---- the plugin, on a minimal application ----

class PluginApp final : public fw::App {
 public:
  // The identifier is the only context field the tests set; two apps given the same one compete
  // for the same instance.
  explicit PluginApp(std::string identifier) { ctx_.identifier = std::move(identifier); }
  const fw::Context& context() const override { return ctx_; }
  fw::Window* window(std::string_view) override { return nullptr; }
  std::vector<fw::Window*> windows() override { return {}; }
  void emit(std::string_view, std::string_view) override {}
  void emit_to(std::string_view, std::string_view, std::string_view) override {}
  // Runs the function at once on the calling thread, so the callback has finished by the time the
  // main context iteration that delivered the message returns.
  void post_to_ui(std::function<void()> fn) override { fn(); }
  void exit(int) override {}

 private:
  fw::Context ctx_;
};

TEST(single_instance, PluginHandsOverOnBuildAndCallsBackOnTheUiThread) {
  const std::string identifier = unique_name();
  PluginApp running(identifier);
  PluginApp launched(identifier);

  struct Call {
    fw::App* app;
    std::vector<std::string> args;
    std::string cwd;
  };
  std::vector<Call> calls;
  auto first = fw::make_single_instance_plugin(
      [&](fw::App& app, const std::vector<std::string>& args, const std::string& cwd) {
        // The app's address is kept so the test can tell which of the two applications was called.
        calls.push_back({&app, args, cwd});
      },
      {.args = std::vector<std::string>{"/usr/bin/veltora-tasks"},
       .cwd = "/home/first",
       .handed_over = [] { ADD_FAILURE() << "the first instance must not end"; }});
  // This must come before the second init: whichever plugin starts first becomes the running
  // instance.
  ASSERT_TRUE(first.init(running));

  bool ended = false;
  auto second = fw::make_single_instance_plugin(
      [](fw::App&, const std::vector<std::string>&, const std::string&) {
        ADD_FAILURE() << "the second launch never receives";
      },
      {.args = std::vector<std::string>{"/usr/bin/veltora-tasks", "veltora-tasks://project/9"},
       .cwd = "/home/second",
       .handed_over = [&] { ended = true; }});
  // Handing over counts as a successful init. The end of the launch is signalled through
  // handed_over, which has already run when init returns, before the test iterates any context.
  ASSERT_TRUE(second.init(launched));
  EXPECT_TRUE(ended);

  // The plugin is given no context of its own here, so the message arrives on GLib's default one.
  ASSERT_TRUE(iterate_until(g_main_context_default(), [&] { return !calls.empty(); }));
  ASSERT_EQ(calls.size(), 1u);
  // The callback gets the running application, with the folder and arguments of the launched one.
  EXPECT_EQ(calls[0].app, &running);
  EXPECT_EQ(calls[0].args,
            (std::vector<std::string>{"/usr/bin/veltora-tasks", "veltora-tasks://project/9"}));
  EXPECT_EQ(calls[0].cwd, "/home/second");
}

}  // namespace
