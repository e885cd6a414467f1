// The shell's downloads (fetch_bytes) are transfers of the window that asked, like the page's
// HTTP requests: counted together against one bound per window, refused past it before they take
// a thread, and abandoned when the page goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "fetchbytes/fetch_bytes.hpp"
#include "framework/byte_limits.hpp"
#include "framework/plugins/http_plugin.hpp"
#include "framework/transfers.hpp"
#include "lib/commands.hpp"
#include "lib/dispatch.hpp"
#include "support/fake_app.hpp"
#include "support/loopback_http_server.hpp"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testsupport::HttpConnection;
using testsupport::HttpRequest;
using testsupport::LoopbackHttpServer;
namespace fb = veltora::fetchbytes;
using Bytes = std::vector<std::uint8_t>;

const std::string kRefusal = "fetch_bytes: refused: this window already has " +
                             std::to_string(fw::limits::kMaxRequestsInFlight) +
                             " requests in flight; wait for one to finish or cancel one";
const std::string kPageGone = "fetch_bytes: the request was cancelled: its page has gone";

// One application with the shell's wiring: the HTTP plugin and the dispatcher share the registry.
struct Shell {
  explicit Shell(std::string origin) : scopes{fw::UrlScope{{origin + "/*"}, {}}} {
    app.manage(transfers);
  }

  // Answered synchronously or through the UI thread; none while it waits.
  struct Pending {
    std::optional<fw::Reply> reply;
  };

  std::shared_ptr<Pending> fetch_bytes(const std::string& url, const std::string& label = "main") {
    auto pending = std::make_shared<Pending>();
    fw::Invocation inv{label,
                       "fetch_bytes",
                       json{{"url", url}, {"authorization", "Bearer t"}}.dump(),
                       {},
                       [pending](fw::Reply r) { pending->reply = std::move(r); }};
    veltora::dispatch(app, inv, commands);
    return pending;
  }

  // http.fetch only creates its request: the place is held, nothing is sent.
  fw::Reply http_fetch(const std::string& url, const std::string& label = "main") {
    std::optional<fw::Reply> reply;
    fw::Invocation inv{label, "http.fetch", json{{"url", url}, {"method", "GET"}}.dump(), scopes,
                       [&](fw::Reply r) { reply = std::move(r); }};
    http.commands.at("http.fetch")(app, inv);
    if (!app.run_until([&] { return reply.has_value(); }, 30s)) return std::unexpected("no answer");
    return std::move(*reply);
  }

  veltora::testing::FakeApp app;
  std::shared_ptr<fw::Transfers> transfers = std::make_shared<fw::Transfers>();
  fw::Plugin http = fw::make_http_plugin(transfers);
  veltora::CommandRegistry commands = veltora::shell_commands();
  std::vector<fw::UrlScope> scopes;
};

// Bodies that have started, waiting for the test to answer them.
class Held {
 public:
  void add(veltora::Done<Bytes> done) {
    {
      std::lock_guard lock(mutex_);
      done_.push_back(std::move(done));
    }
    cv_.notify_all();
  }
  // The cap only keeps a faulty build from hanging the test.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 30s, [&] { return done_.size() >= n; });
  }
  void answer(std::size_t i, Bytes bytes) {
    veltora::Done<Bytes> done;
    {
      std::lock_guard lock(mutex_);
      done = done_.at(i);
    }
    done(std::move(bytes));
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<veltora::Done<Bytes>> done_;
};

// The bound counts the page's HTTP requests and its downloads together; a download past it is
// refused at once, in the dispatcher, before it takes a thread; the other window keeps its own
// count; a download that ends makes room; one that ends after its page went is answered with
// that, not with its bytes.
TEST(window_transfers, downloads_count_with_http_requests_against_the_window_bound) {
  const std::string origin = "http://127.0.0.1:9";
  Shell shell(origin);
  Held held;
  shell.commands.replace(veltora::kFetchBytes,
                         [&](fw::App&, const std::string&, const std::string&,
                             veltora::Done<Bytes> done) { held.add(std::move(done)); });
  const std::string url = origin + "/a";

  for (std::size_t i = 0; i + 1 < fw::limits::kMaxRequestsInFlight; ++i)
    ASSERT_TRUE(shell.http_fetch(url)) << "request " << i;
  auto first = shell.fetch_bytes(url);  // the window's last place
  ASSERT_TRUE(held.wait_for(1));

  auto refused = shell.fetch_bytes(url);
  ASSERT_TRUE(refused->reply) << "a refusal is answered before the dispatcher returns";
  ASSERT_FALSE(*refused->reply);
  EXPECT_EQ(refused->reply->error(), kRefusal);
  auto http_refused = shell.http_fetch(url);
  ASSERT_FALSE(http_refused);
  EXPECT_EQ(http_refused.error(),
            "http.fetch" + kRefusal.substr(std::string_view("fetch_bytes").size()));

  auto other_window = shell.fetch_bytes(url, "quickadd");
  ASSERT_TRUE(held.wait_for(2));
  EXPECT_FALSE(other_window->reply);

  // The first download ends: its place is free again.
  held.answer(0, {1, 2, 3});
  ASSERT_TRUE(shell.app.run_until([&] { return first->reply.has_value(); }, 30s));
  ASSERT_TRUE(*first->reply) << first->reply->error();
  EXPECT_EQ(first->reply->value().bytes, (Bytes{1, 2, 3}));
  auto last = shell.fetch_bytes(url);
  ASSERT_TRUE(held.wait_for(3));
  EXPECT_FALSE(last->reply);

  // The page goes: the window's places are free at once, and the download that ends after it is
  // not answered with its bytes; the other window's download is not its concern.
  shell.http.page_gone(shell.app, "main");
  auto next_page = shell.fetch_bytes(url);
  ASSERT_TRUE(held.wait_for(4));
  held.answer(2, {9});
  held.answer(1, {4});
  held.answer(3, {5});
  ASSERT_TRUE(shell.app.run_until(
      [&] { return last->reply && other_window->reply && next_page->reply; }, 30s));
  ASSERT_FALSE(*last->reply);
  EXPECT_EQ(last->reply->error(), kPageGone);
  ASSERT_TRUE(*other_window->reply) << other_window->reply->error();
  EXPECT_EQ(other_window->reply->value().bytes, (Bytes{4}));
  ASSERT_TRUE(*next_page->reply) << next_page->reply->error();
  EXPECT_EQ(next_page->reply->value().bytes, (Bytes{5}));
}

// A download whose page goes stops while the server still holds it, with the page-gone text.
TEST(window_transfers, a_download_stops_when_its_page_goes) {
  std::atomic<bool> stopping{false};
  LoopbackHttpServer server([&](const HttpRequest&, HttpConnection& c) {
    while (!stopping && !c.wait_for_close(50ms)) {
    }
    c.close_after();
  });
  Shell shell(server.origin());
  // The program's own download, with only the allowlist naming this server.
  const std::vector<std::string> prefixes = {server.origin() + "/"};
  fb::ClientCell cell;
  fb::FetchSetup setup{prefixes, &cell, [] { return fb::build_fetch_client(); }};
  shell.commands.replace(veltora::kFetchBytes.bind_watching(
      [&setup](fw::App&, const std::stop_token& page_gone, const std::string& url,
               const std::string& authorization, veltora::Done<Bytes> done) {
        done(fb::fetch_bytes(url, authorization, setup, page_gone));
      }));

  auto download = shell.fetch_bytes(server.url("/never"));
  ASSERT_TRUE(server.wait_for_requests(1, 30s));
  EXPECT_FALSE(download->reply);
  shell.http.page_gone(shell.app, "main");
  // Well before the client's own time-out of a minute.
  const bool answered = shell.app.run_until([&] { return download->reply.has_value(); }, 30s);
  stopping = true;
  ASSERT_TRUE(answered);
  ASSERT_FALSE(*download->reply);
  EXPECT_EQ(download->reply->error(), kPageGone);
}

}  // namespace
