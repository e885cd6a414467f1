// The byte download against real HTTP servers on 127.0.0.1.
#include "fetchbytes/fetch_bytes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_http_server.hpp"
#include "veltora/build_config.hpp"

namespace {

using namespace std::chrono_literals;
using ::testing::StartsWith;
using testsupport::http_response;
using testsupport::HttpConnection;
using testsupport::HttpRequest;
using testsupport::LoopbackHttpServer;
namespace fb = veltora::fetchbytes;

// Converts through `unsigned` wrap-around, so a `char` of -1 becomes 255 and text bodies can be
// compared with downloaded bytes.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Every byte value, NUL included.
std::string all_byte_values() {
  std::string out;
  // The counter is an `int` because an 8-bit one would wrap from 255 to 0 and the loop would not
  // end.
  for (int i = 0; i < 256; ++i) out.push_back(static_cast<char>(i));
  return out;
}

// A fresh client cell per test, so each starts like a new process; counts the builds.
struct Downloads {
  explicit Downloads(std::vector<std::string> allowed,
                     std::chrono::milliseconds timeout = fb::kRequestTimeout)
      : prefixes(std::move(allowed)) {
    // The setup points at this object's own cell and its builder captures `this`, so a Downloads
    // must stay where it was built. The atomic member already rules out copying and moving it.
    setup.prefixes = prefixes;
    setup.cell = &cell;
    setup.build = [this, timeout] {
      // Atomic because two first downloads at once may both build.
      builds.fetch_add(1);
      return fb::build_fetch_client(timeout);
    };
  }
  fb::FetchResult get(std::string_view url, std::string_view authorization = "Bearer t0ken") {
    return fb::fetch_bytes(url, authorization, setup);
  }

  std::vector<std::string> prefixes;
  fb::ClientCell cell;
  std::atomic<int> builds{0};
  // Declared last and therefore destroyed first, while the cell and the counter it refers to still
  // exist.
  fb::FetchSetup setup;
};

// The check is a plain prefix comparison, with no parsing and no case folding. An allowed URL must
// begin with one of the prefixes exactly as written.
TEST(fetch_bytes_allowlist, matches_prefixes_byte_for_byte) {
  const std::vector<std::string> prefixes = {"https://api.example.test/",
                                             "https://mcp.example.test/", "http://localhost:3001/"};
  struct Case {
    std::string_view url;
    bool allowed;
  } cases[] = {
      {"https://api.example.test/api/attachments/7/download", true},
      {"https://api.example.test/", true},
      {"https://mcp.example.test/files/1?x=1", true},
      {"http://localhost:3001/api/x", true},
      {"https://api.example.test/../../etc", true},  // nothing past the prefix is examined
      {"https://api.example.test", false},           // the "/" belongs to the prefix
      {"HTTPS://api.example.test/x", false},
      {"https://API.example.test/x", false},
      {"https://api.example.test:443/x", false},
      {"http://api.example.test/x", false},
      {"https://api.example.test.evil.example/x", false},
      {"https://api.example.testx/x", false},
      {"http://localhost:3000/api/x", false},
      {" https://api.example.test/x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fb::in_allowlist(c.url, prefixes), c.allowed) << c.url;
}

// The configured origins must be accepted with a path and refused bare, which shows that the
// production list holds them with a closing slash. For the development backend, the neighbouring
// port 3000 is refused.
TEST(fetch_bytes_allowlist, production_prefixes_are_the_configured_origins) {
  const auto prefixes = fb::allowed_prefixes();
  const std::string api(veltora::build::kApiOrigin), mcp(veltora::build::kMcpOrigin),
      dev(veltora::build::kDevBackend);
  EXPECT_TRUE(fb::in_allowlist(api + "/api/files/1", prefixes));
  EXPECT_TRUE(fb::in_allowlist(mcp + "/x", prefixes));
  EXPECT_TRUE(fb::in_allowlist("http://localhost:3001/api/x", prefixes));
  EXPECT_FALSE(fb::in_allowlist(api, prefixes));
  EXPECT_FALSE(fb::in_allowlist("http://localhost:3000/api/x", prefixes));
  EXPECT_FALSE(fb::in_allowlist("https://cdn.example.com/x", prefixes));
}

// The server would answer 200 to anything, so the zero connection count shows that the URL is
// judged before any network use. The empty cell shows that it is judged before a client is built,
// too.
TEST(fetch_bytes, refused_url_sends_nothing_and_builds_no_client) {
  LoopbackHttpServer server(
      [](const HttpRequest&, HttpConnection& c) { c.write(http_response(200, "OK", {}, "x")); });
  // The server's own origin is deliberately left off this list.
  Downloads d({"https://api.example.test/"});
  const std::string url = server.url("/file");
  auto r = d.get(url);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "fetch_bytes: url not in the allowlist: " + url);
  EXPECT_EQ(server.connection_count(), 0u);
  EXPECT_EQ(d.builds.load(), 0);
  EXPECT_EQ(d.cell.peek(), nullptr);

  // The command's own entry point: the configured allowlist, same text, nothing sent.
  auto production = fb::fetch_bytes(url, "Bearer t");
  // The two-argument form takes no setup from the test. The server's loopback URL is not under a
  // configured origin, so it must be refused here as well.
  ASSERT_FALSE(production);
  EXPECT_EQ(production.error(), "fetch_bytes: url not in the allowlist: " + url);
  EXPECT_EQ(server.connection_count(), 0u);
}

// A success is any 2xx status, including 204 with its empty body and 206. Everything else is
// rejected by status number alone, and the text of the error page is not passed on.
TEST(fetch_bytes, answers_2xx_bodies_and_rejects_other_statuses) {
  const std::string binary = all_byte_values();
  // Large enough that its pages are mapped ahead in several steps, and not a whole number of them.
  std::string large((9 << 20) + 7, '\0');
  // Neighbouring bytes differ (7, 138, 13 and so on), so a byte lost or shifted inside the
  // 9,437,191 bytes fails the comparison, which a constant fill would not show.
  for (std::size_t i = 0; i < large.size(); i++) large[i] = static_cast<char>(i * 131 + 7);
  // The handler refers to `binary` and `large`, which are declared earlier and so outlive the
  // server.
  LoopbackHttpServer server([&](const HttpRequest& req, HttpConnection& c) {
    if (req.target == "/ok")
      c.write(http_response(200, "OK", {{"Content-Type", "image/png"}}, binary));
    else if (req.target == "/large")
      c.write(http_response(200, "OK", {}, large));
    else if (req.target == "/empty")
      c.write(http_response(204, "No Content"));
    else if (req.target == "/partial")
      c.write(http_response(206, "Partial Content", {}, "abc"));
    else if (req.target == "/unchanged")
      c.write(http_response(304, "Not Modified"));
    else if (req.target == "/boom")
      c.write(http_response(500, "Server Error", {}, "oops"));
    else
      c.write(http_response(404, "Not Found", {}, "{\"error\":\"missing\"}"));
  });
  Downloads d({server.origin() + "/"});
  struct Case {
    std::string path;
    std::optional<std::string> body;  // nullopt: rejected with `text`
    std::string text;
  } cases[] = {
      {"/ok", binary, ""},
      {"/large", large, ""},
      {"/empty", "", ""},
      {"/partial", "abc", ""},
      {"/unchanged", std::nullopt, "fetch_bytes: HTTP 304"},
      {"/missing", std::nullopt, "fetch_bytes: HTTP 404"},
      {"/boom", std::nullopt, "fetch_bytes: HTTP 500"},
  };
  for (const auto& c : cases) {
    auto r = d.get(server.url(c.path));
    if (c.body) {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      EXPECT_EQ(*r, bytes_of(*c.body)) << c.path;
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), c.text);
    }
  }
  // All seven requests, rejected statuses included, went through the one client built for the
  // first.
  EXPECT_EQ(d.builds.load(), 1);
}

// Starts the process's peak of resident memory afresh; false where that cannot be done.
bool reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  // The flush makes the write happen before the stream's state is read, so a refused write gives
  // false. Where the file cannot be opened at all, the stream has already failed and the result is
  // false too.
  return static_cast<bool>(clear << "5" << std::flush);
}

// A field of /proc/self/status given in kB, in bytes.
long memory_field(std::string_view field) {
  std::ifstream status("/proc/self/status");
  // A line such as `VmRSS:     1234 kB` gives 1234 * 1024 = 1263616: `stol` skips the blanks after
  // the field name and stops at the unit. The field must be passed with its colon. A missing field
  // or file gives -1.
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::stol(line.substr(field.size())) * 1024;
  return -1;
}

// A server may announce far more than it sends: the download commits memory for the bytes that
// arrived, not for the length announced.
TEST(fetch_bytes, memory_follows_the_bytes_that_arrive_not_the_length_announced) {
  LoopbackHttpServer server([](const HttpRequest&, HttpConnection& c) {
    // Announces 67,108,864 bytes, sends 262,144 and closes, so each download from this server ends
    // as a body failure.
    c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(64 << 20) + "\r\n\r\n" +
            std::string(256 << 10, 'a'));
    c.close_after();
  });
  Downloads d({server.origin() + "/"});
  // This download fails like the next one, but first pays for building the client and its buffers,
  // which would otherwise be counted as memory of the measured download.
  ASSERT_FALSE(d.get(server.url("/warm-up")));  // the client and its first buffers
  if (!reset_peak_memory()) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
  const long before = memory_field("VmRSS:");
  auto r = d.get(server.url("/announced"));
  const long peak = memory_field("VmHWM:");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith("fetch_bytes: body: "));
  // Catches a field that could not be read (-1), which would make the difference below
  // meaningless.
  ASSERT_GT(before, 0);
  // The 16 MiB limit leaves ample room above the 256 KiB received, and for the server's own copy
  // in this process, yet stays far below the 64 MiB that reserving by the announced length could
  // commit.
  EXPECT_LT(peak - before, 16L << 20) << "memory committed for 64 MiB announced, 256 KiB sent";
}

// Counting the headers matters for the empty value: an empty `Authorization` header and a missing
// one would both read as an empty string, but only the first has a count of one.
TEST(fetch_bytes, sends_the_authorization_value_unchanged_even_when_empty) {
  LoopbackHttpServer server(
      [](const HttpRequest&, HttpConnection& c) { c.write(http_response(200, "OK", {}, "x")); });
  Downloads d({server.origin() + "/"});
  ASSERT_TRUE(d.get(server.url("/a"), "Bearer abc.def"));
  ASSERT_TRUE(d.get(server.url("/b"), ""));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header_count("Authorization"), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer abc.def");
  EXPECT_EQ(requests[1].header_count("Authorization"), 1u);
  EXPECT_EQ(requests[1].header("Authorization"), "");
}

// A line break inside the value would end the header and turn the rest into a header line of its
// own. The value is refused before a connection is opened, with the text used for request
// failures.
TEST(fetch_bytes, refuses_an_authorization_value_that_would_split_the_request) {
  LoopbackHttpServer server(
      [](const HttpRequest&, HttpConnection& c) { c.write(http_response(200, "OK", {}, "x")); });
  Downloads d({server.origin() + "/"});
  auto r = d.get(server.url("/a"), "Bearer x\r\nX-Injected: 1");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith("fetch_bytes: request: "));
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST(fetch_bytes, authorization_follows_same_origin_redirects_only) {
  // Declared before `server` because that server's handler refers to it. It listens on a different
  // port, which makes it a different origin although the host is the same.
  LoopbackHttpServer other([](const HttpRequest&, HttpConnection& c) {
    c.write(http_response(200, "OK", {}, "elsewhere"));
  });
  LoopbackHttpServer server([&](const HttpRequest& req, HttpConnection& c) {
    if (req.target == "/same")
      c.write(http_response(302, "Found", {{"Location", "/final?x=1"}}));
    else if (req.target == "/cross")
      c.write(http_response(307, "Temporary Redirect", {{"Location", other.url("/blob")}}));
    else if (req.target == "/bounce")  // away and back: the header stays dropped
      c.write(http_response(301, "Moved", {{"Location", other.url("/back")}}));
    else if (req.target == "/loop")
      c.write(http_response(302, "Found", {{"Location", "/loop"}}));
    else
      c.write(http_response(200, "OK", {}, "here"));
  });
  Downloads d({server.origin() + "/"});

  auto same = d.get(server.url("/same"), "Bearer secret");
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(*same, bytes_of("here"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The relative `Location` is resolved against the server, its query string is kept, and the
  // header goes along because the origin did not change.
  EXPECT_EQ(requests[1].target, "/final?x=1");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer secret");

  auto cross = d.get(server.url("/cross"), "Bearer secret");
  ASSERT_TRUE(cross) << cross.error();
  EXPECT_EQ(*cross, bytes_of("elsewhere"));
  ASSERT_EQ(other.request_count(), 1u);
  EXPECT_EQ(other.requests()[0].target, "/blob");
  // The redirect itself is followed and its body returned; only the credential is left out of the
  // request to the other origin.
  EXPECT_EQ(other.requests()[0].header_count("Authorization"), 0u);

  auto loop = d.get(server.url("/loop"));
  ASSERT_FALSE(loop);
  EXPECT_THAT(loop.error(), StartsWith("fetch_bytes: request: "));
  // The three earlier requests are `/same`, `/final?x=1` and `/cross`, so the total is 14. A
  // different redirect limit changes the second number.
  EXPECT_EQ(server.request_count(), 3u + 11u);  // the first request and ten redirects
}

// The error text tells how far a download got: `request:` when no response head arrived, `body:`
// when the head arrived but the rest did not.
TEST(fetch_bytes, failures_before_and_after_the_head_are_told_apart) {
  std::promise<void> release;
  // Shared, since the handler waits on it once for each of the two downloads.
  auto released = release.get_future().share();
  LoopbackHttpServer server([&](const HttpRequest& req, HttpConnection& c) {
    if (req.target == "/trickle") {
      // A complete head but only 5 of the 100 announced bytes, so the timeout strikes while the
      // body is being read.
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst");
    }
    // The 5 s bound lets a handler finish even if the release never comes. It is far above the
    // client's 300 ms, so the client's timeout ends the download first.
    released.wait_for(5s);  // /silent never answers at all
    c.close_after();
  });
  Downloads d({server.origin() + "/"}, 300ms);
  auto silent = d.get(server.url("/silent"));
  auto trickle = d.get(server.url("/trickle"));
  // Released before the assertions, because a failing one leaves the test at once and the server
  // would then be torn down with handlers still waiting.
  release.set_value();
  ASSERT_FALSE(silent);
  EXPECT_THAT(silent.error(), StartsWith("fetch_bytes: request: "));
  ASSERT_FALSE(trickle);
  EXPECT_THAT(trickle.error(), StartsWith("fetch_bytes: body: "));

  Downloads refused(
      {"http://127.0.0.1:" + std::to_string(testsupport::unused_loopback_port()) + "/"});
  // Built from the allowed prefix, so the URL passes the allowlist and the failure comes from
  // connecting to a port nobody listens on.
  auto nobody = refused.get(refused.prefixes[0] + "x");
  ASSERT_FALSE(nobody);
  EXPECT_THAT(nobody.error(), StartsWith("fetch_bytes: request: "));
}

// The downloads run one after another, so each can take over the connection the previous one left
// open. Three requests over one connection show that the client is kept between calls and not
// merely built once.
TEST(fetch_bytes, downloads_share_one_client_and_its_connections) {
  LoopbackHttpServer server(
      [](const HttpRequest&, HttpConnection& c) { c.write(http_response(200, "OK", {}, "data")); });
  Downloads d({server.origin() + "/"});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(d.get(server.url("/f" + std::to_string(i))));
  EXPECT_EQ(d.builds.load(), 1);
  EXPECT_EQ(server.request_count(), 3u);
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST(fetch_bytes, two_first_downloads_at_once_both_succeed_and_later_ones_reuse_the_client) {
  LoopbackHttpServer server([](const HttpRequest&, HttpConnection& c) {
    // Keeps the first answer back long enough for the two downloads to overlap.
    std::this_thread::sleep_for(50ms);
    c.write(http_response(200, "OK", {}, "same"));
  });
  Downloads d({server.origin() + "/"});
  std::barrier start(2);
  auto download = [&] {
    start.arrive_and_wait();
    return d.get(server.url("/x"));
  };
  // The `async` policy is required: a deferred task would start only in `get()`, and the first
  // would then wait at the barrier for a partner that has not started.
  auto a = std::async(std::launch::async, download);
  auto b = std::async(std::launch::async, download);
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra) << ra.error();
  ASSERT_TRUE(rb) << rb.error();
  fb::FetchClient* stored = d.cell.peek();
  ASSERT_NE(stored, nullptr);
  const int builds = d.builds.load();
  // Both callers may find the cell empty and build, so one or two builds are correct. What must
  // hold is that one client is stored and the later download neither builds again nor replaces it.
  EXPECT_LE(builds, 2);
  ASSERT_TRUE(d.get(server.url("/later")));
  EXPECT_EQ(d.builds.load(), builds);
  EXPECT_EQ(d.cell.peek(), stored);
}

// Eight callers race for an empty cell with a builder slow enough to overlap. Each must come back
// with the stored client, even one whose own build was not the one kept.
TEST(fetch_bytes_client, racing_builders_store_one_client) {
  fb::ClientCell cell;
  std::atomic<int> builds{0};
  constexpr int kCallers = 8;
  std::barrier start(kCallers);
  auto slow_build = [&]() -> std::expected<fb::FetchClientPtr, std::string> {
    builds.fetch_add(1);
    std::this_thread::sleep_for(30ms);  // every caller finds the cell empty
    return fb::build_fetch_client();
  };
  std::vector<std::future<fb::FetchClient*>> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.push_back(std::async(std::launch::async, [&] {
      start.arrive_and_wait();
      auto client = cell.get(slow_build);
      // A failed call becomes a null pointer. The stored client is asserted to be non-null below,
      // so such a caller fails the comparison.
      return client ? *client : nullptr;
    }));
  std::vector<fb::FetchClient*> got;
  for (auto& f : callers) got.push_back(f.get());
  ASSERT_NE(cell.peek(), nullptr);
  for (auto* c : got) EXPECT_EQ(c, cell.peek());
  // Only a lower bound, because the number of callers that actually build depends on scheduling.
  EXPECT_GE(builds.load(), 1);
  auto again = cell.get(slow_build);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, cell.peek());
}

TEST(fetch_bytes_client, a_failed_build_leaves_the_cell_empty_for_the_next_call) {
  LoopbackHttpServer server(
      [](const HttpRequest&, HttpConnection& c) { c.write(http_response(200, "OK", {}, "ok")); });
  Downloads d({server.origin() + "/"});
  // Replaces the counting builder, so `d.builds` says nothing in this test.
  d.setup.build = []() -> std::expected<fb::FetchClientPtr, std::string> {
    return std::unexpected(std::string("no TLS library"));
  };
  auto failed = d.get(server.url("/x"));
  ASSERT_FALSE(failed);
  // A client that cannot be built has its own marker, `client:`, beside `request:` and `body:`,
  // followed by the builder's text unchanged.
  EXPECT_EQ(failed.error(), "fetch_bytes: client: no TLS library");
  EXPECT_EQ(d.cell.peek(), nullptr);
  EXPECT_EQ(server.connection_count(), 0u);

  // Same cell, now with a working builder. The download succeeds only because the earlier failure
  // was not remembered, so a passing fault does not disable downloads for the rest of the process.
  d.setup.build = [] { return fb::build_fetch_client(); };
  auto ok = d.get(server.url("/x"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_NE(d.cell.peek(), nullptr);
}

}  // namespace
