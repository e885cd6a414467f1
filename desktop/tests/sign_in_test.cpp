// The three sign-in commands through the dispatcher, over real loopback sockets, with the test
// thread playing the UI thread.
#include "lib/sign_in.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <any>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <typeindex>

#include "lib/commands.hpp"
#include "lib/dispatch.hpp"
#include "support/fake_app.hpp"

namespace {

using namespace std::chrono_literals;
using veltora::SignInState;

// An application without a display that manages the sign-in state; the test thread plays the
// UI thread.
struct FakeApp : veltora::testing::FakeApp {
  FakeApp() { manage(state); }
  std::shared_ptr<SignInState> state = std::make_shared<SignInState>();
};

class sign_in : public testing::Test {
 protected:
  using Slot = std::shared_ptr<std::optional<fw::Reply>>;

  Slot invoke(const std::string& command) {
    auto slot = std::make_shared<std::optional<fw::Reply>>();
    fw::Invocation inv{.window_label = "main",
                       .command = command,
                       .args_json = "{}",
                       .scopes = {},
                       .respond = [slot](fw::Reply r) { *slot = std::move(r); }};
    veltora::dispatch(app, inv, bodies);
    return slot;
  }

  fw::Reply wait(const Slot& slot) {
    if (!app.run_until([&] { return slot->has_value(); }))
      return std::unexpected(std::string("no answer"));
    return **slot;
  }

  fw::Reply call(const std::string& command) { return wait(invoke(command)); }

  // Starts a listener and answers its port.
  int start() {
    auto r = call("start_oauth_listener");
    EXPECT_TRUE(r) << r.error();
    if (!r) return 0;
    auto info = nlohmann::json::parse(r->json);
    int port = info.at("port").get<int>();
    EXPECT_EQ(r->json, R"({"redirectUri":"http://127.0.0.1:)" + std::to_string(port) +
                           R"(/oauth/callback","port":)" + std::to_string(port) + "}");
    return port;
  }

  // Waits until the parked listener has been taken by an await.
  void wait_until_taken() {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(app.state->mutex);
        if (!app.state->listener) return;
      }
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "the listener was never taken";
  }

  FakeApp app;
  veltora::CommandRegistry bodies = veltora::shell_commands();
};

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The browser's side of the redirect: one request line, then the whole answer.
std::string browser_get(int port, const std::string& target) {
  int fd = connect_to(port);
  if (fd < 0) return "connect failed";
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  (void)::write(fd, request.data(), request.size());
  std::string answer;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

std::string rejection(const fw::Reply& r) { return r ? "answered: " + r->json : r.error(); }

TEST_F(sign_in, FullSignInAnswersTheRedirectUrl) {
  int port = start();
  auto awaited = invoke("await_oauth_redirect");
  std::string answer = browser_get(port, "/oauth/callback?code=abc&state=xyz");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer.substr(0, 40);
  auto r = wait(awaited);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->json,
            "\"http://127.0.0.1:" + std::to_string(port) + "/oauth/callback?code=abc&state=xyz\"");
  // The port served its one redirect and the part is empty.
  EXPECT_EQ(connect_to(port), -1);
  EXPECT_EQ(rejection(call("await_oauth_redirect")), veltora::kNoSignInInProgress);
}

TEST_F(sign_in, StartingTwiceClosesTheFirstPort) {
  int first = start();
  int second = start();
  ASSERT_NE(first, second);
  EXPECT_EQ(connect_to(first), -1);
  int fd = connect_to(second);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  call("cancel_oauth_listener");
}

TEST_F(sign_in, AwaitWithoutStartFailsAndChangesNothing) {
  EXPECT_EQ(rejection(call("await_oauth_redirect")), "No sign-in is in progress.");
}

TEST_F(sign_in, CancelBeforeAwaitClosesTheParkedListener) {
  int port = start();
  EXPECT_EQ(call("cancel_oauth_listener").value().json, "null");
  EXPECT_EQ(connect_to(port), -1);
  EXPECT_EQ(rejection(call("await_oauth_redirect")), "No sign-in is in progress.");
}

TEST_F(sign_in, CancelWhileWaitingEndsTheWait) {
  start();
  auto awaited = invoke("await_oauth_redirect");
  wait_until_taken();
  std::this_thread::sleep_for(300ms);  // the wait is polling by now
  auto cancelled = invoke("cancel_oauth_listener");
  EXPECT_EQ(rejection(wait(awaited)), "SIGN_IN_CANCELLED");
  EXPECT_EQ(wait(cancelled).value().json, "null");
}

TEST_F(sign_in, CancelRightAfterAwaitCountsForThatAwait) {
  // Sent in the same UI turn, before the await's task has even run.
  start();
  auto awaited = invoke("await_oauth_redirect");
  auto cancelled = invoke("cancel_oauth_listener");
  EXPECT_EQ(rejection(wait(awaited)), "SIGN_IN_CANCELLED");
  EXPECT_EQ(wait(cancelled).value().json, "null");
}

TEST_F(sign_in, CancelBeforeTheWaitsFirstPassStillCounts) {
  // The listener is taken, but the blocking wait may not have begun its first pass.
  start();
  std::promise<std::expected<std::string, std::string>> result;
  veltora::await_oauth_redirect(*app.state, [&](auto r) { result.set_value(std::move(r)); });
  veltora::cancel_oauth_listener(*app.state);
  auto future = result.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), std::unexpected(std::string("SIGN_IN_CANCELLED")));
}

TEST_F(sign_in, CancelWithNothingInProgressDoesNotTouchALaterSignIn) {
  EXPECT_EQ(call("cancel_oauth_listener").value().json, "null");
  int port = start();
  auto awaited = invoke("await_oauth_redirect");
  wait_until_taken();
  std::this_thread::sleep_for(450ms);  // two passes: an old cancel would have been seen
  EXPECT_FALSE(awaited->has_value());
  browser_get(port, "/oauth/callback?code=1");
  auto r = wait(awaited);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->json, "\"http://127.0.0.1:" + std::to_string(port) + "/oauth/callback?code=1\"");
}

TEST_F(sign_in, AbandonedWaitIsCancelledWhileANewSignInGoesOn) {
  // The page gave up on one sign-in and started another: the cancel ends the old wait only.
  start();
  auto old_wait = invoke("await_oauth_redirect");
  wait_until_taken();
  call("cancel_oauth_listener");
  int port = start();
  auto new_wait = invoke("await_oauth_redirect");
  EXPECT_EQ(rejection(wait(old_wait)), "SIGN_IN_CANCELLED");
  wait_until_taken();
  std::this_thread::sleep_for(450ms);
  EXPECT_FALSE(new_wait->has_value());
  browser_get(port, "/oauth/callback?code=2");
  EXPECT_EQ(wait(new_wait).value().json,
            "\"http://127.0.0.1:" + std::to_string(port) + "/oauth/callback?code=2\"");
}

}  // namespace
