// What the HTTP engine sends again when a pooled connection dies without an answer: a server on
// 127.0.0.1 keeps a few connections open for reuse, then closes each one that a request reuses
// without answering it, and answers only on a new connection. A request that is safe to repeat
// goes on to the next connection and is answered in the end; any other reaches the server once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/http_engine.hpp"
#include "support/loopback_http_server.hpp"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testsupport::http_response;
using testsupport::HttpConnection;
using testsupport::HttpRequest;
using testsupport::LoopbackHttpServer;

// Answers "/fill" once `pool` of them are open side by side (so each has a connection of its
// own, kept afterwards), and "/op" only as the first request of a connection: on a connection
// that already served one it reads the request and closes without a word.
class DyingPoolServer {
 public:
  explicit DyingPoolServer(std::size_t pool)
      : pool_(pool),
        server_([this](const HttpRequest& req, HttpConnection& c) { serve(req, c); }) {}

  std::string url(const char* path) const { return server_.url(path); }

  std::vector<HttpRequest> ops() const {
    std::vector<HttpRequest> out;
    for (auto& r : server_.requests())
      if (r.target == "/op") out.push_back(r);
    return out;
  }

 private:
  void serve(const HttpRequest& req, HttpConnection& c) {
    std::unique_lock lock(mutex_);
    if (req.target == "/fill") {
      ++filled_;
      all_open_.notify_all();
      all_open_.wait_for(lock, 10s, [&] { return filled_ >= pool_; });
      served_.insert(c.fd());
      lock.unlock();
      c.write(http_response(200, "OK", {}, "kept"));
      return;
    }
    if (served_.erase(c.fd()) != 0) {  // forgotten before the descriptor can be reused
      c.close_after();
      return;
    }
    served_.insert(c.fd());
    lock.unlock();
    c.write(http_response(200, "OK", {}, "answered"));
  }

  std::size_t pool_;
  std::mutex mutex_;
  std::condition_variable all_open_;
  std::size_t filled_ = 0;
  std::set<int> served_;
  LoopbackHttpServer server_;  // last: its threads stop before the state above goes
};

struct Outcome {
  fw::http::HeadResult head;
  std::string body;
};

// Sends one request and reads its body to the end.
Outcome run(fw::http::Engine& engine, fw::http::RequestSpec spec) {
  const auto rid = engine.create(std::move(spec));
  std::promise<fw::http::HeadResult> head;
  engine.send(rid, [&](fw::http::HeadResult h) { head.set_value(std::move(h)); });
  Outcome out{head.get_future().get(), {}};
  if (!out.head) {  // a failed request is held until its caller lets it go
    std::promise<fw::http::DoneResult> cancelled;
    engine.cancel(rid, [&](fw::http::DoneResult d) { cancelled.set_value(d); });
    cancelled.get_future().get();
    return out;
  }
  for (;;) {
    std::promise<fw::http::ChunkResult> got;
    engine.read_body(rid, [&](fw::http::ChunkResult c) { got.set_value(std::move(c)); });
    auto chunk = got.get_future().get();
    if (!chunk) {
      out.body = "(failed: " + chunk.error() + ")";
      return out;
    }
    if (chunk->empty()) return out;
    out.body.append(chunk->begin(), chunk->end());
  }
}

// Opens `n` connections to the server side by side and leaves them in the engine's pool.
void fill_pool(fw::http::Engine& engine, DyingPoolServer& server, std::size_t n) {
  std::vector<std::uint64_t> rids;
  std::vector<std::promise<fw::http::HeadResult>> heads(n);
  for (std::size_t i = 0; i < n; ++i) {
    fw::http::RequestSpec spec;
    spec.url = server.url("/fill");
    rids.push_back(engine.create(std::move(spec)));
    engine.send(rids.back(), [&heads, i](fw::http::HeadResult h) { heads[i].set_value(h); });
  }
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_TRUE(heads[i].get_future().get());
    for (;;) {
      std::promise<fw::http::ChunkResult> got;
      engine.read_body(rids[i], [&](fw::http::ChunkResult c) { got.set_value(std::move(c)); });
      auto chunk = got.get_future().get();
      ASSERT_TRUE(chunk);
      if (chunk->empty()) break;
    }
  }
}

TEST(http_resend, only_requests_safe_to_repeat_go_out_again_after_their_connection_died) {
  struct Case {
    const char* method;
    std::size_t pooled;   // connections kept open before the request
    std::size_t reached;  // times the request reached the server
    bool answered;
  };
  // Three pooled connections: curl keeps every one of them whatever order they finish in (it
  // trims its pool to four per transfer). Each dies under the request, then a new one answers.
  const Case cases[] = {
      {"POST", 3, 1, false},
      {"PATCH", 3, 1, false},
      {"PUT", 3, 4, true},
      {"DELETE", 3, 4, true},
      {"GET", 3, 4, true},
      {"OPTIONS", 1, 2, true},
      // A new connection has nothing to retry on: the one send is answered.
      {"POST", 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " with " + std::to_string(c.pooled) + " pooled");
    DyingPoolServer server(c.pooled);
    fw::http::Engine engine;
    fill_pool(engine, server, c.pooled);

    fw::http::RequestSpec spec;
    spec.url = server.url("/op");
    spec.method = c.method;
    if (c.method != std::string("GET") && c.method != std::string("OPTIONS")) {
      const std::string body = "add a task";
      spec.body.emplace(body.begin(), body.end());
    }
    const Outcome out = run(engine, spec);

    const auto ops = server.ops();
    EXPECT_EQ(ops.size(), c.reached);
    for (const auto& op : ops) {
      EXPECT_EQ(op.method, c.method);
      if (spec.body) {
        EXPECT_EQ(op.body, "add a task");
      }
    }
    if (c.answered) {
      ASSERT_TRUE(out.head) << out.head.error();
      EXPECT_EQ(out.head->status, 200);
      EXPECT_EQ(out.body, "answered");
    } else {
      ASSERT_FALSE(out.head) << "answered " << out.head->status;
      EXPECT_EQ(out.head.error(),
                "HTTP request to " + spec.url +
                    " failed: the connection closed before an answer arrived, and a " + c.method +
                    " is not sent a second time: the service may already have acted on it");
    }
    EXPECT_EQ(engine.live_requests(), 0u) << "an ended request is still held";
  }
}

}  // namespace

// A request cancelled while another process started meanwhile still runs (the engine starting a
// page's web process again, say) ends its connection: the server sees it close, so a held
// request is not taken later. The socket must not live on in that process.
TEST(http_sockets,
     a_cancelled_request_closes_its_connection_though_a_process_started_meanwhile_runs) {
  std::promise<bool> closed;
  LoopbackHttpServer server(
      [&](const HttpRequest&, HttpConnection& c) { closed.set_value(c.wait_for_close(30s)); });
  fw::http::Engine engine;
  fw::http::RequestSpec spec;
  spec.method = "PUT";
  spec.url = server.url("/held");
  const auto rid = engine.create(std::move(spec));
  engine.send(rid, [](fw::http::HeadResult) {});
  ASSERT_TRUE(server.wait_for_requests(1, 10s));

  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  std::promise<fw::http::DoneResult> cancelled;
  engine.cancel(rid, [&](fw::http::DoneResult d) { cancelled.set_value(d); });
  cancelled.get_future().get();

  auto seen = closed.get_future();
  const bool in_time = seen.wait_for(20s) == std::future_status::ready;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(in_time) << "the connection stayed open while the other process ran";
  EXPECT_TRUE(seen.get());
}
