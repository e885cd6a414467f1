// The shell's downloads (fetch_bytes) are transfers of the window that asked, like the page's
// HTTP requests: refused past their bound before they take a thread, and abandoned when the page
// goes. Their bound is their own: downloads never lock out the page's requests.
#include <gtest/gtest.h>

#include <algorithm>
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

const std::string kRefusal =
    "fetch_bytes: refused: " + std::to_string(fw::limits::kMaxDownloadsAtOnce) +
    " downloads are already running; wait for one to finish";
const std::string kRequestRefusal = "http.fetch: refused: this window already has " +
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

// Eighty downloads at once: those past the downloads' bound are refused at once, in the
// dispatcher, before they take a thread, with their own text; the page's requests keep every
// place of the window meanwhile. The bound is the process's (it guards the blocking pool), a
// download that ends makes room, and one whose page went counts until its task lets go.
TEST(window_transfers, downloads_have_a_bound_of_their_own_that_leaves_requests_alone) {
  const std::string origin = "http://127.0.0.1:9";
  Shell shell(origin);
  Held held;
  shell.commands.replace(veltora::kFetchBytes,
                         [&](fw::App&, const std::string&, const std::string&,
                             veltora::Done<Bytes> done) { held.add(std::move(done)); });
  const std::string url = origin + "/a";
  constexpr std::size_t kDownloads = fw::limits::kMaxDownloadsAtOnce;

  std::vector<std::shared_ptr<Shell::Pending>> downloads;
  std::size_t refused = 0;
  for (int i = 0; i < 80; ++i) {
    auto d = shell.fetch_bytes(url);
    if (d->reply) {
      ASSERT_FALSE(*d->reply);
      EXPECT_EQ(d->reply->error(), kRefusal);
      ++refused;
    } else {
      downloads.push_back(d);
    }
  }
  ASSERT_TRUE(held.wait_for(kDownloads));
  EXPECT_EQ(downloads.size(), kDownloads);
  EXPECT_EQ(refused, 80 - kDownloads) << "each refusal answered before the dispatcher returned";

  // The window's requests still have every place.
  for (std::size_t i = 0; i < fw::limits::kMaxRequestsInFlight; ++i) {
    auto r = shell.http_fetch(url);
    ASSERT_TRUE(r) << "request " << i << ": " << r.error();
  }
  auto request_refused = shell.http_fetch(url);
  ASSERT_FALSE(request_refused);
  EXPECT_EQ(request_refused.error(), kRequestRefusal);

  auto other_window = shell.fetch_bytes(url, "quickadd");
  ASSERT_TRUE(other_window->reply) << "the bound is the whole process's";
  EXPECT_EQ(other_window->reply->error(), kRefusal);

  // The first download ends: its place is free again.
  const auto answered = [&] {
    return std::count_if(downloads.begin(), downloads.end(), [](auto& d) { return !!d->reply; });
  };
  held.answer(0, {1, 2, 3});
  ASSERT_TRUE(shell.app.run_until([&] { return answered() == 1; }, 30s));
  for (auto& d : downloads) {
    if (!d->reply) continue;
    ASSERT_TRUE(*d->reply) << d->reply->error();
    EXPECT_EQ(d->reply->value().bytes, (Bytes{1, 2, 3}));
  }
  auto last = shell.fetch_bytes(url);
  ASSERT_TRUE(held.wait_for(kDownloads + 1));
  EXPECT_FALSE(last->reply);

  // The page goes: its downloads answer that when they end, and until their tasks let go they
  // still hold the pool, so the next page waits for them.
  shell.http.page_gone(shell.app, "main");
  auto too_soon = shell.fetch_bytes(url);
  ASSERT_TRUE(too_soon->reply);
  EXPECT_EQ(too_soon->reply->error(), kRefusal);
  for (std::size_t i = 1; i <= kDownloads; ++i) held.answer(i, {9});
  ASSERT_TRUE(shell.app.run_until(
      [&] { return last->reply && answered() == static_cast<long>(kDownloads); }, 30s));
  ASSERT_FALSE(*last->reply);
  EXPECT_EQ(last->reply->error(), kPageGone);
  auto next_page = shell.fetch_bytes(url);
  ASSERT_TRUE(held.wait_for(kDownloads + 2));
  held.answer(kDownloads + 1, {5});
  ASSERT_TRUE(shell.app.run_until([&] { return next_page->reply.has_value(); }, 30s));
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
