// Work that waits on the network never holds the async workers. With more slow downloads in
// flight than there are worker threads, a sign-in start, a cancel and a small request through the
// HTTP facility all answer before any download finishes. Shown by the order in which the answers
// reach the UI thread (the test thread), against a real server on 127.0.0.1 that holds every
// download until the test lets it go.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fetchbytes/fetch_bytes.hpp"
#include "framework/plugins/http_plugin.hpp"
#include "lib/commands.hpp"
#include "lib/dispatch.hpp"
#include "lib/sign_in.hpp"
#include "support/fake_app.hpp"
#include "support/loopback_http_server.hpp"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testsupport::http_response;
using testsupport::HttpConnection;
using testsupport::HttpRequest;
using testsupport::LoopbackHttpServer;
namespace fb = veltora::fetchbytes;

// Holds the slow answers until opened. The cap only keeps a faulty build from hanging the test.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 60s, [&] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct App : veltora::testing::FakeApp {
  App() { manage(sign_in); }
  std::shared_ptr<veltora::SignInState> sign_in = std::make_shared<veltora::SignInState>();
};

TEST(blocking_work, SignInAndHttpRequestsAnswerWhileMoreDownloadsThanWorkersWait) {
  Gate gate;
  LoopbackHttpServer server([&](const HttpRequest& req, HttpConnection& conn) {
    if (req.target.starts_with("/slow")) {
      gate.wait();
      conn.write(http_response(200, "OK", {}, "done"));
    } else {
      conn.write(http_response(200, "OK", {}, "small"));
    }
  });

  // The program's own download code and thread kind; only the allowlist names this server.
  const std::vector<std::string> prefixes = {server.origin() + "/"};
  fb::ClientCell cell;
  fb::FetchSetup setup{prefixes, &cell, [] { return fb::build_fetch_client(); }};
  veltora::CommandRegistry commands = veltora::shell_commands();
  commands.replace(veltora::kFetchBytes,
                   [&setup](fw::App&, const std::string& url, const std::string& authorization,
                            veltora::Done<std::vector<std::uint8_t>> done) {
                     done(fb::fetch_bytes(url, authorization, setup));
                   });

  App app;
  std::vector<std::string> finished;  // in the order the answers reached the UI thread
  int answered = 0;
  auto invoke = [&](std::string command, std::string args, std::string label) {
    fw::Invocation inv{.window_label = "main",
                       .command = std::move(command),
                       .args_json = std::move(args),
                       .scopes = {},
                       .respond = [&, label](fw::Reply r) {
                         EXPECT_TRUE(r) << label << ": " << r.error();
                         finished.push_back(label);
                         ++answered;
                       }};
    veltora::dispatch(app, inv, commands);
  };

  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  const unsigned downloads = workers + 2;
  for (unsigned i = 0; i < downloads; ++i)
    invoke("fetch_bytes",
           json{{"url", server.url("/slow/" + std::to_string(i))}, {"authorization", "Bearer t"}}
               .dump(),
           "download");
  EXPECT_TRUE(server.wait_for_requests(downloads, 20s))
      << "only " << server.request_count() << " of " << downloads << " downloads started";

  invoke("start_oauth_listener", "{}", "sign-in start");
  invoke("cancel_oauth_listener", "{}", "sign-in cancel");

  // A small request through the HTTP facility: create, then send until its head arrives.
  fw::Plugin http = fw::make_http_plugin();
  std::vector<fw::UrlScope> scopes{fw::UrlScope{{server.origin() + "/*"}, {}}};
  std::optional<fw::Reply> head;
  auto http_call = [&](const std::string& command, json args, std::function<void(fw::Reply)> then) {
    fw::Invocation inv{"main", command, args.dump(), scopes, std::move(then)};
    http.commands.at(command)(app, inv);
  };
  http_call("http.fetch", {{"url", server.url("/small")}, {"method", "GET"}}, [&](fw::Reply r) {
    ASSERT_TRUE(r) << r.error();
    const auto rid = json::parse(r->json).get<std::uint64_t>();
    http_call("http.fetch_send", {{"rid", rid}}, [&](fw::Reply r) {
      head = std::move(r);
      finished.push_back("http request");
      ++answered;
    });
  });

  app.run_until([&] { return head.has_value() && answered >= 3; }, 30s);
  gate.open();
  ASSERT_TRUE(app.run_until([&] { return answered == static_cast<int>(downloads) + 3; }, 60s));

  ASSERT_TRUE(head && *head) << (head ? head->error() : "no head");
  EXPECT_EQ(json::parse((*head)->json).at("status"), 200);
  std::vector<std::string> first_three(finished.begin(), finished.begin() + 3);
  std::sort(first_three.begin(), first_three.end());
  EXPECT_EQ(first_three,
            (std::vector<std::string>{"http request", "sign-in cancel", "sign-in start"}))
      << "answers in order: " << testing::PrintToString(finished);
  EXPECT_TRUE(std::all_of(finished.begin() + 3, finished.end(),
                          [](const std::string& l) { return l == "download"; }));
}

}  // namespace
