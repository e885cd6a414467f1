// The HTTP plugin's commands, driven the way the router calls them, against real HTTP servers on
// 127.0.0.1. The test thread plays the UI thread: answers reach it through post_to_ui.
#include "framework/plugins/http_plugin.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/byte_limits.hpp"
#include "framework/http_engine.hpp"
#include "framework/ipc.hpp"
#include "framework/runtime.hpp"
#include "framework/transfers.hpp"
#include "framework/write_fences.hpp"
#include "support/fake_app.hpp"
#include "support/loopback_http_server.hpp"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using ::testing::HasSubstr;
using testsupport::http_chunk;
using testsupport::http_response;
using testsupport::HttpConnection;
using testsupport::HttpRequest;
using testsupport::LoopbackHttpServer;

using FakeApp = veltora::testing::FakeApp;

// One command's answer, filled on the UI (test) thread.
struct Pending {
  // Stays empty until the command responds, which is how the waiting helpers tell an unanswered
  // command from one that answered with an error.
  std::optional<fw::Reply> reply;
  bool off_ui_thread = false;
};

// The length libsodium reports includes the terminating NUL, which the last resize drops. For 13
// bytes it reports 21, and the result is 20 characters including the padding.
std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// The seed is fixed, so each run gets the same bytes, and a longer result begins with the shorter
// one. The data is arbitrary binary and in general not valid UTF-8.
std::string random_bytes(std::size_t n) {
  std::mt19937 gen(1234);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// Streamed bodies as the GTK backend's one-time URLs keep them: by URL, for their window.
class RecordedOffers final : public fw::BodyOffers {
 public:
  std::string offer(std::string owner, std::unique_ptr<fw::BodySource> source) override {
    // The list of offers only grows, even when a source is dropped, so its size gives each offer a
    // new URL.
    const std::string url = "app://localhost/__veltora/bytes/" + std::to_string(offers.size());
    offers.push_back({std::move(owner), url});
    sources[url] = std::move(source);
    return url;
  }
  std::optional<std::vector<std::uint8_t>> claim_upload(std::string_view url,
                                                        std::string_view owner) override {
    auto it = uploads.find(std::string(url));
    // An unknown URL and another window's URL are refused alike, and the entry stays for its
    // owner. A successful claim moves the bytes out and erases the entry, so the same URL can't be
    // claimed twice.
    if (it == uploads.end() || it->second.first != owner) return std::nullopt;
    auto bytes = std::move(it->second.second);
    uploads.erase(it);
    return bytes;
  }
  struct Offer {
    std::string owner, url;
  };
  // Posted bodies by URL: the window that posted, the bytes.
  std::map<std::string, std::pair<std::string, std::vector<std::uint8_t>>> uploads;
  // A record of the URLs handed out, kept after their sources are erased. Tests use it to check
  // how many bodies were streamed and for which window.
  std::vector<Offer> offers;
  std::map<std::string, std::unique_ptr<fw::BodySource>> sources;
};

// Drives one plugin instance as the router would. start() calls a command and returns at once,
// wait() runs the fake app's loop until the answer arrives, and call() does both. The helpers
// above and below build the arguments of particular commands. Use it from one thread only, since
// that thread stands for the UI thread.
class Http {
 public:
  explicit Http(std::vector<std::string> allowed_origins) {
    fw::UrlScope scope;
    for (auto& o : allowed_origins) scope.allow.push_back(o + "/*");
    scopes_.push_back(std::move(scope));
    app_.manage<fw::BodyOffers>(offers_);
  }

  // http.request: the answer (head and inline body, or the body's URL).
  fw::Reply request(const std::string& url, const std::string& method = "GET",
                    const std::string& handle = "h1") {
    return call("http.request", {{"url", url},
                                 {"method", method},
                                 {"headers", json::array()},
                                 {"bodyBase64", nullptr},
                                 {"handle", handle}});
  }

  // The body an answer of http.request carries, read to its end when it streams.
  std::string body_of(const json& answer) {
    // An answer carries its body in one of three forms: text, Latin-1 text or a URL to stream
    // from. None of them means that the response has no body, which is different from an empty
    // one.
    if (answer.contains("bodyText")) return answer["bodyText"].get<std::string>();
    if (answer.contains("bodyLatin1")) {
      std::string out;
      const std::string text = answer["bodyLatin1"].get<std::string>();
      for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
          out += static_cast<char>(c);
        } else {
          // Bytes from 0x80 up travel as code points U+0080 to U+00FF, which JSON text holds as
          // two UTF-8 bytes. For C3 A9, (0xC3 & 0x1F) << 6 is 0xC0, and OR with 0x29 restores the
          // byte 0xE9. The increment consumes the second byte; code points above U+00FF would not
          // survive this.
          out +=
              static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
        }
      }
      return out;
    }
    if (!answer.contains("bodyUrl")) return "(no body)";
    auto& source = offers_->sources.at(answer["bodyUrl"].get<std::string>());
    std::string out;
    // One read is outstanding at a time, and each is waited for before the next begins. An empty
    // chunk marks the end. An error or a timeout is recorded as a failure, and the part read so
    // far is returned.
    for (;;) {
      std::optional<fw::BodySource::Chunk> chunk;
      source->read([&](fw::BodySource::Chunk c) { chunk = std::move(c); });
      app_.run_until([&] { return chunk.has_value(); }, 10s);
      if (!chunk || !*chunk) {
        ADD_FAILURE() << (chunk ? chunk->error() : "no chunk");
        return out;
      }
      if ((*chunk)->empty()) return out;
      out.append((*chunk)->begin(), (*chunk)->end());
    }
  }

  RecordedOffers& offers() { return *offers_; }
  FakeApp& app() { return app_; }
  void page_gone(const std::string& label) { plugin_.page_gone(app_, label); }
  bool run_until(const std::function<bool()>& done) { return app_.run_until(done, 10s); }

  std::shared_ptr<Pending> start(const std::string& command, const json& args,
                                 const std::string& window = "main") {
    // Goes through text so that tests of malformed arguments can use the same path with strings
    // that aren't valid argument objects.
    return start_raw(command, args.dump(), window);
  }

  std::shared_ptr<Pending> start_raw(const std::string& command, std::string args_json,
                                     const std::string& window = "main") {
    // Shared with the responder, because an answer may still come after the waiting test has given
    // up and let go of its own reference.
    auto pending = std::make_shared<Pending>();
    // The thread that starts the command is taken as the UI thread. An answer on any other thread
    // is flagged here and reported by wait().
    const auto ui = std::this_thread::get_id();
    fw::Invocation inv{window, command, std::move(args_json), scopes_, [pending, ui](fw::Reply r) {
                         if (std::this_thread::get_id() != ui) pending->off_ui_thread = true;
                         pending->reply = std::move(r);
                       }};
    plugin_.commands.at(command)(app_, inv);
    return pending;
  }

  fw::Reply wait(const std::shared_ptr<Pending>& pending, std::chrono::milliseconds limit = 10s) {
    // Running the loop is what delivers answers posted to the UI thread, so sleeping instead would
    // never see them.
    app_.run_until([&] { return pending->reply.has_value(); }, limit);
    EXPECT_FALSE(pending->off_ui_thread) << "answered off the UI thread";
    if (!pending->reply) return std::unexpected(std::string("(no answer)"));
    return *pending->reply;
  }

  // A false result shows that the command is still waiting. The answer isn't consumed, so wait()
  // can be called on the same command afterwards.
  bool answered_within(const std::shared_ptr<Pending>& pending, std::chrono::milliseconds limit) {
    return app_.run_until([&] { return pending->reply.has_value(); }, limit);
  }

  fw::Reply call(const std::string& command, const json& args, const std::string& window = "main") {
    return wait(start(command, args, window));
  }

  std::uint64_t fetch(const std::string& url, const std::string& method = "GET",
                      const testsupport::Headers& headers = {}, json body = nullptr) {
    // Headers are sent as an array of pairs, which keeps their order and allows repeated names.
    // The inner json::array is explicit, because nlohmann's brace lists can turn pairs beginning
    // with strings into an object.
    json pairs = json::array();
    for (const auto& [name, value] : headers) pairs.push_back(json::array({name, value}));
    auto r = call("http.fetch",
                  {{"url", url}, {"method", method}, {"headers", pairs}, {"bodyBase64", body}});
    EXPECT_TRUE(r) << (r ? "" : r.error());
    // Zero stands for a failed fetch; the failure itself is already recorded by the line above, so
    // the test goes on and fails further at the send.
    return r ? json::parse(r->json).get<std::uint64_t>() : 0;
  }

  // Returns the parsed response head. A refusal is recorded as a failure and yields a null value;
  // tests that expect one use call() directly.
  json send(std::uint64_t rid) {
    auto r = call("http.fetch_send", {{"rid", rid}});
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? json::parse(r->json) : json();
  }

  // Reads the body to its end; `chunks` collects the sizes of the non-empty chunks.
  std::string read_all(std::uint64_t rid, std::vector<std::size_t>* chunks = nullptr) {
    std::string body;
    // Ends on an empty chunk, which marks the end of the body. An answer without raw bytes also
    // ends the loop after its failure is recorded, so a wrong answer type can't make it spin
    // forever.
    for (;;) {
      auto r = call("http.fetch_read_body", {{"rid", rid}});
      if (!r) {
        ADD_FAILURE() << r.error();
        return body;
      }
      EXPECT_TRUE(r->bytes.has_value()) << "a body chunk must be raw bytes";
      if (!r->bytes || r->bytes->empty()) return body;
      if (chunks) chunks->push_back(r->bytes->size());
      body.append(r->bytes->begin(), r->bytes->end());
    }
  }

 private:
  FakeApp app_;
  std::shared_ptr<RecordedOffers> offers_ = std::make_shared<RecordedOffers>();
  // Members are destroyed in reverse order, so the plugin goes before the fake app that its
  // commands were called with.
  fw::Plugin plugin_ = fw::make_http_plugin();
  std::vector<fw::UrlScope> scopes_;
};

std::string header_value(const json& head, std::string_view name) {
  // Names are compared without regard to case, and the first match wins. The "(absent)" text keeps
  // a missing header apart from an empty one.
  for (const auto& h : head["headers"])
    if (testsupport::iequal(h[0].get<std::string>(), name)) return h[1].get<std::string>();
  return "(absent)";
}

TEST(http_plugin, refuses_a_url_outside_the_scope_before_connecting) {
  LoopbackHttpServer server(
      [](const HttpRequest&, HttpConnection& c) { c.write(http_response(200, "OK", {}, "x")); });
  const std::string url = server.url("/api/tasks?x=1");
  // Three ways to be out of scope: another host, the same host on another port, and no allowed
  // origin at all.
  for (auto allowed :
       {std::vector<std::string>{"https://api.example.test"},
        std::vector<std::string>{"http://127.0.0.1:1"}, std::vector<std::string>{}}) {
    Http http(allowed);
    auto r = http.call(
        "http.fetch",
        {{"url", url}, {"method", "GET"}, {"headers", json::array()}, {"bodyBase64", nullptr}});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr(url));
  }
  // The error text alone would not show when the refusal came; a count of zero proves that no
  // connection was opened first.
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST(http_plugin, rejects_malformed_fetch_arguments) {
  // Nothing needs to listen on this port: http.fetch only checks its arguments and creates the
  // request, and a connection is made by http.fetch_send.
  Http http({"http://127.0.0.1:4000"});
  const std::string url = "http://127.0.0.1:4000/x";
  struct Case {
    std::string args;
    std::string expected;
  } cases[] = {
      {"[1]", "JSON object"},
      {R"({"method":"GET"})", "`url`"},
      {R"({"url":5,"method":"GET"})", "`url`"},
      {R"({"url":")" + url + R"("})", "`method`"},
      {R"({"url":")" + url + R"(","method":"GE T"})", "method"},
      {R"({"url":")" + url + R"(","method":"connect"})", "not allowed"},
      {R"({"url":")" + url + R"(","method":"GET","headers":{"a":"b"}})", "`headers`"},
      {R"({"url":")" + url + R"(","method":"GET","headers":[["a"]]})", "`headers`"},
      {R"({"url":")" + url + R"(","method":"GET","headers":[["a b","c"]]})", "header name"},
      {R"({"url":")" + url + R"(","method":"GET","headers":[["X-A","1\r\nX-B: 2"]]})",
       "line break"},
      {R"({"url":")" + url + R"(","method":"POST","bodyBase64":"%%%"})", "base64"},
      {R"({"url":")" + url + R"(","method":"POST","bodyBase64":7})", "`bodyBase64`"},
      {R"({"url":")" + url + R"(","method":"GET","bodyBase64":"YQ=="})", "cannot have a body"},
      {R"({"url":")" + url + R"(","method":"GET","connectTimeoutMs":-5})", "`connectTimeoutMs`"},
      {R"({"url":")" + url + R"(","method":"GET","connectTimeoutMs":"5"})", "`connectTimeoutMs`"},
  };
  // Each case must be refused with a text that names the faulty part, so that one check failing
  // early for another reason doesn't pass unnoticed. The URL is in scope wherever one is given.
  for (const auto& c : cases) {
    auto r = http.wait(http.start_raw("http.fetch", c.args));
    ASSERT_FALSE(r) << c.args;
    EXPECT_THAT(r.error(), HasSubstr(c.expected)) << c.args;
  }
}

TEST(http_plugin, answers_the_head_then_the_body_as_raw_bytes) {
  LoopbackHttpServer server([](const HttpRequest& req, HttpConnection& c) {
    if (req.target == "/missing")
      c.write(http_response(404, "Not Found", {{"Content-Type", "application/json"}},
                            R"({"error":"gone"})"));
    else
      c.write(http_response(201, "Created",
                            {{"Content-Type", "application/json"}, {"X-Test", "yes"}},
                            R"({"id":7})"));
  });
  Http http({server.origin()});
  // The method is given in lower case and must reach the server as POST. The Content-Length of 999
  // is deliberately wrong and must be replaced, and the empty header must still be sent.
  const auto rid = http.fetch(server.url("/api/tasks"), "post",
                              {{"Content-Type", "application/json"},
                               {"X-Veltora-Client", "desktop"},
                               {"X-Empty", ""},
                               {"Content-Length", "999"}},
                              base64(R"({"title":"a"})"));
  const json head = http.send(rid);
  EXPECT_EQ(head["status"], 201);
  EXPECT_EQ(head["statusText"], "Created");
  EXPECT_EQ(head["url"], server.url("/api/tasks"));
  EXPECT_EQ(head["rid"], rid);
  EXPECT_EQ(header_value(head, "x-test"), "yes");
  EXPECT_EQ(http.read_all(rid), R"({"id":7})");

  // Index 0 is the POST above; the request for the missing page comes later.
  const auto sent = server.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, R"({"title":"a"})");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("X-Veltora-Client"), "desktop");
  // Both checks are needed, because a header that wasn't sent at all could also read as an empty
  // value.
  EXPECT_EQ(sent.header_count("X-Empty"), 1u);
  EXPECT_EQ(sent.header("X-Empty"), "");
  EXPECT_EQ(sent.header("Content-Length"), "13");  // the shell frames the body itself

  // A failing status is a response like any other.
  const auto missing = http.fetch(server.url("/missing"));
  // Only a failed transfer makes the send fail. A 404 arrives as a normal head, and its body reads
  // like any other.
  EXPECT_EQ(http.send(missing)["status"], 404);
  EXPECT_EQ(http.read_all(missing), R"({"error":"gone"})");
  // Reading past the end keeps answering the end.
  auto again = http.call("http.fetch_read_body", {{"rid", missing}});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->bytes && again->bytes->empty());
}

TEST(http_plugin, a_5_mb_binary_body_arrives_intact_both_ways) {
  LoopbackHttpServer server([](const HttpRequest& req, HttpConnection& c) {
    c.write(http_response(200, "OK", {{"Content-Type", "application/octet-stream"}}, req.body));
  });
  Http http({server.origin()});
  // 5 MiB is well past what one chunk may hold, so both the upload and the streamed download are
  // exercised with bytes that text handling would damage.
  const std::string payload = random_bytes(5 * 1024 * 1024);
  const auto rid = http.fetch(server.url("/upload"), "PUT",
                              {{"Content-Type", "application/octet-stream"}}, base64(payload));
  EXPECT_EQ(http.send(rid)["status"], 200);
  // A reader that falls behind: the shell holds only a bounded part of the body meanwhile.
  std::this_thread::sleep_for(300ms);
  std::vector<std::size_t> chunks;
  const std::string echoed = http.read_all(rid, &chunks);
  ASSERT_EQ(server.request_count(), 1u);
  // The comparison is wrapped in EXPECT_TRUE so that a failure doesn't print megabytes of binary
  // data.
  EXPECT_TRUE(server.requests()[0].body == payload) << "the upload arrived altered";
  EXPECT_EQ(echoed.size(), payload.size());
  EXPECT_TRUE(echoed == payload) << "the download arrived altered";
  ASSERT_GT(chunks.size(), 1u) << "the body was not streamed";
  // No chunk may exceed 2 MiB, that is 2,097,152 bytes, so the 5 MiB body needs at least three of
  // them.
  EXPECT_LE(*std::max_element(chunks.begin(), chunks.end()), std::size_t{2} << 20);
}

TEST(http_plugin, read_body_answers_each_chunk_as_it_arrives) {
  // The server holds back the second chunk until the test has read the first. A shell that
  // collected the whole body before answering would leave the first read without an answer.
  std::promise<void> second;
  auto second_ready = second.get_future().share();
  LoopbackHttpServer server([&](const HttpRequest&, HttpConnection& c) {
    c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + http_chunk("first"));
    // The wait is bounded because a failed assertion may leave the test before the promise is set,
    // and the handler must still finish.
    second_ready.wait_for(10s);
    // An empty chunk is how chunked encoding marks the end of the body.
    c.write(http_chunk("second") + http_chunk(""));
  });
  Http http({server.origin()});
  const auto rid = http.fetch(server.url("/stream"));
  EXPECT_EQ(http.send(rid)["status"], 200);
  auto first = http.call("http.fetch_read_body", {{"rid", rid}});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->bytes);
  EXPECT_EQ(std::string(first->bytes->begin(), first->bytes->end()), "first");
  second.set_value();
  EXPECT_EQ(http.read_all(rid), "second");
}

TEST(http_plugin, cancel_aborts_a_request_in_flight) {
  // Counts connections that the client closed. It is written on the server's side and read by the
  // test thread, hence the atomic.
  std::atomic<int> closed_by_client{0};
  LoopbackHttpServer server([&](const HttpRequest& req, HttpConnection& c) {
    if (req.target == "/body")
      c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + http_chunk("part"));
    if (c.wait_for_close(10s)) closed_by_client.fetch_add(1);
    c.close_after();
  });
  Http http({server.origin()});

  // Waiting for the head.
  const auto slow = http.fetch(server.url("/slow"));
  auto send = http.start("http.fetch_send", {{"rid", slow}});
  // The cancel must hit a request the server has already received. Otherwise the test could pass
  // by cancelling before anything was sent.
  ASSERT_TRUE(server.wait_for_requests(1, 10s));
  // Still unanswered after 50 ms, so the send really is waiting for a head when the cancel comes.
  EXPECT_FALSE(http.answered_within(send, 50ms));
  auto cancelled = http.call("http.fetch_cancel", {{"rid", slow}});
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(cancelled->json, "null");
  auto aborted = http.wait(send);
  ASSERT_FALSE(aborted);
  EXPECT_THAT(aborted.error(), HasSubstr("cancelled"));

  // Waiting for more of the body.
  const auto body = http.fetch(server.url("/body"));
  EXPECT_EQ(http.send(body)["status"], 200);
  auto part = http.call("http.fetch_read_body", {{"rid", body}});
  ASSERT_TRUE(part && part->bytes);
  EXPECT_EQ(std::string(part->bytes->begin(), part->bytes->end()), "part");
  // The first part has been consumed, so this read has nothing to return and stays pending until
  // the cancel ends it.
  auto read = http.start("http.fetch_read_body", {{"rid", body}});
  EXPECT_FALSE(http.answered_within(read, 50ms));
  ASSERT_TRUE(http.call("http.fetch_cancel", {{"rid", body}}));
  auto read_aborted = http.wait(read);
  ASSERT_FALSE(read_aborted);
  EXPECT_THAT(read_aborted.error(), HasSubstr("cancelled"));
  // A read begun after the cancel must report the cancellation too, not an end that would make the
  // partial body look complete.
  auto late = http.call("http.fetch_read_body", {{"rid", body}});
  ASSERT_FALSE(late);
  EXPECT_THAT(late.error(), HasSubstr("cancelled"));

  // Created but never sent; and a second cancel of an ended request.
  const auto unsent = http.fetch(server.url("/never"));
  ASSERT_TRUE(http.call("http.fetch_cancel", {{"rid", unsent}}));
  auto send_after = http.call("http.fetch_send", {{"rid", unsent}});
  ASSERT_FALSE(send_after);
  EXPECT_THAT(send_after.error(), HasSubstr("cancelled"));
  // Cancelling a request that has already ended succeeds, so a page needn't know whether its
  // cancel came too late.
  EXPECT_TRUE(http.call("http.fetch_cancel", {{"rid", slow}}));

  // The close reaches the server a little after the cancel is answered, so this polls for up to
  // two seconds (200 times 10 ms).
  for (int i = 0; i < 200 && closed_by_client.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(closed_by_client.load(), 2) << "the connections stayed open";
  // Only /slow and /body arrived; the request cancelled before its send never reached the server.
  EXPECT_EQ(server.request_count(), 2u);
}

TEST(http_plugin, cancel_body_drops_the_rest_of_the_body) {
  std::atomic<bool> closed{false};
  LoopbackHttpServer server([&](const HttpRequest&, HttpConnection& c) {
    // Announces 1,000,000 bytes but sends only 1,000, so the transfer can't finish by itself. The
    // connection closes only if dropping the body really stops it.
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(1000, 'a'));
    closed = c.wait_for_close(10s);
    c.close_after();
  });
  Http http({server.origin()});
  const auto rid = http.fetch(server.url("/big"));
  EXPECT_EQ(http.send(rid)["status"], 200);
  auto dropped = http.call("http.fetch_cancel_body", {{"rid", rid}});
  ASSERT_TRUE(dropped) << dropped.error();
  EXPECT_EQ(dropped->json, "null");
  for (int i = 0; i < 200 && !closed; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(closed.load());
}

TEST(http_plugin, rejects_unknown_request_ids) {
  Http http({"http://127.0.0.1:4000"});
  // Far above any id these tests are given, and still an exact integer, so the refusal is about
  // ownership and not about the format.
  const std::uint64_t never_issued = 1'000'000'000'000;
  for (auto command :
       {"http.fetch_send", "http.fetch_read_body", "http.fetch_cancel", "http.fetch_cancel_body"}) {
    auto r = http.call(command, {{"rid", never_issued}});
    ASSERT_FALSE(r) << command;
    EXPECT_THAT(r.error(), HasSubstr("`rid` 1000000000000 names no request of this window"))
        << command;
    // A missing id, a string, a negative number and a fraction must each be refused as a bad
    // argument that names the field.
    for (const json& bad :
         {json::object(), json{{"rid", "7"}}, json{{"rid", -1}}, json{{"rid", 1.5}}}) {
      auto refused = http.call(command, bad);
      ASSERT_FALSE(refused) << command << " " << bad.dump();
      EXPECT_THAT(refused.error(), HasSubstr("`rid`"));
    }
  }
}

TEST(http_plugin, request_ids_are_unique_in_the_process) {
  // Two plugin instances, each with its own window state. Ids must still differ between them, so
  // an id carried over by mistake can't match a request of the other instance.
  Http a({"http://127.0.0.1:4000"}), b({"http://127.0.0.1:4000"});
  const auto first = a.fetch("http://127.0.0.1:4000/1");
  const auto second = b.fetch("http://127.0.0.1:4000/2");
  const auto third = a.fetch("http://127.0.0.1:4000/3");
  EXPECT_NE(first, second);
  EXPECT_NE(second, third);
  EXPECT_NE(first, third);
  // A request id of one plugin means nothing to another.
  auto foreign = b.call("http.fetch_send", {{"rid", first}});
  ASSERT_FALSE(foreign);
}

TEST(http_plugin, redirects_are_followed_within_the_scope_without_leaking_credentials) {
  // This server isn't in the allowed list below; a redirect to it must be refused before a
  // connection is opened.
  LoopbackHttpServer outside([](const HttpRequest&, HttpConnection& c) {
    c.write(http_response(200, "OK", {}, "outside"));
  });
  LoopbackHttpServer other([](const HttpRequest&, HttpConnection& c) {
    c.write(http_response(200, "OK", {}, "other"));
  });
  // One server plays all redirect cases by path, and anything else echoes the method and body it
  // received. The echo shows what the redirected request looked like.
  LoopbackHttpServer server([&](const HttpRequest& req, HttpConnection& c) {
    if (req.target == "/same")
      c.write(http_response(302, "Found", {{"Location", "/final"}}));
    else if (req.target == "/cross")
      c.write(http_response(308, "Permanent Redirect", {{"Location", other.url("/moved")}}));
    else if (req.target == "/escape")
      c.write(http_response(302, "Found", {{"Location", outside.url("/x")}}));
    else if (req.target == "/see-other")
      c.write(http_response(303, "See Other", {{"Location", "/result"}}));
    else if (req.target == "/keep")
      c.write(http_response(307, "Temporary", {{"Location", "/kept"}}));
    else if (req.target == "/loop")
      c.write(http_response(302, "Found", {{"Location", "/loop"}}));
    else
      c.write(http_response(200, "OK", {}, "final:" + req.method + ":" + req.body));
  });
  Http http({server.origin(), other.origin()});
  const testsupport::Headers credentials = {
      {"Authorization", "Bearer secret"}, {"Cookie", "s=1"}, {"X-Trace", "t"}};

  // A redirect within the same origin keeps the credentials, and the head reports the final URL,
  // not the one requested.
  const auto same = http.fetch(server.url("/same"), "GET", credentials);
  json head = http.send(same);
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(head["url"], server.url("/final"));
  EXPECT_EQ(http.read_all(same), "final:GET:");
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer secret");

  // The other server differs only in its port, which already makes it another origin.
  // Authorization and Cookie must be dropped there, while an ordinary header such as X-Trace goes
  // along.
  const auto cross = http.fetch(server.url("/cross"), "GET", credentials);
  head = http.send(cross);
  EXPECT_EQ(head["url"], other.url("/moved"));
  EXPECT_EQ(http.read_all(cross), "other");
  const auto moved = other.requests().at(0);
  EXPECT_EQ(moved.header_count("Authorization"), 0u);
  EXPECT_EQ(moved.header_count("Cookie"), 0u);
  EXPECT_EQ(moved.header("X-Trace"), "t");

  // The target is checked against the scope at each redirect, not only for the first URL. The
  // refusal names the target, so the page can tell which address was out of bounds.
  const auto escape = http.fetch(server.url("/escape"), "GET", credentials);
  auto refused = http.call("http.fetch_send", {{"rid", escape}});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr(outside.url("/x")));
  EXPECT_EQ(outside.connection_count(), 0u);

  // After a 303 the next request is a GET without a body, and the Content-Type that described the
  // body has to go as well.
  const auto see_other = http.fetch(server.url("/see-other"), "POST",
                                    {{"Content-Type", "text/plain"}}, base64("data"));
  http.send(see_other);
  EXPECT_EQ(http.read_all(see_other), "final:GET:");
  EXPECT_EQ(server.requests().back().header_count("Content-Type"), 0u);

  // A 307 keeps the method and the body, so the shell must still have the upload bytes to send
  // them a second time.
  const auto keep =
      http.fetch(server.url("/keep"), "POST", {{"Content-Type", "text/plain"}}, base64("data"));
  http.send(keep);
  EXPECT_EQ(http.read_all(keep), "final:POST:data");

  // This path redirects to itself, so only a limit on the number of redirects can end it.
  const auto loop = http.fetch(server.url("/loop"));
  auto looped = http.call("http.fetch_send", {{"rid", loop}});
  ASSERT_FALSE(looped);
  EXPECT_THAT(looped.error(), HasSubstr("redirects"));
}

TEST(http_plugin, a_failed_connection_rejects_the_send_naming_the_url) {
  const std::string origin =
      "http://127.0.0.1:" + std::to_string(testsupport::unused_loopback_port());
  Http http({origin});
  const auto rid = http.fetch(origin + "/api");
  auto r = http.call("http.fetch_send", {{"rid", rid}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr(origin + "/api"));
  // A read after the failed send must fail too. Answering an empty chunk would look like a
  // complete, empty body.
  auto read = http.call("http.fetch_read_body", {{"rid", rid}});
  EXPECT_FALSE(read);
}

// ---- http.request: the exchange in one answer -------------------------------------------------

std::string every_byte_value() {
  std::string out;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never reach 256.
  for (int i = 0; i < 256; ++i) out += static_cast<char>(i);
  return out;
}

TEST(http_plugin, request_answers_head_and_small_body_in_one_answer_byte_exact) {
  const std::string binary = every_byte_value() + every_byte_value();
  // Contains a two-byte and a three-byte UTF-8 character. The NUL is written as a JSON escape, so
  // the body holds six plain characters there, not a zero byte; the /nul case covers the real
  // byte.
  const std::string utf8 = "{\"title\":\"caf\xC3\xA9 \xE2\x9C\x93\",\"nul\":\"\\u0000\"}";
  // 65,536 bytes is the largest body that still comes inline. The streaming test uses one byte
  // more.
  const std::string limit(64 * 1024, 'x');
  LoopbackHttpServer server([&](const HttpRequest& req, HttpConnection& c) {
    if (req.target == "/binary")
      c.write(http_response(200, "OK", {{"Content-Type", "application/octet-stream"}}, binary));
    else if (req.target == "/utf8")
      c.write(http_response(201, "Created", {{"X-Test", "yes"}}, utf8));
    else if (req.target == "/nul")
      c.write(http_response(200, "OK", {}, std::string("a\0b", 3)));
    else if (req.target == "/limit")
      c.write(http_response(200, "OK", {}, limit));
    else if (req.target == "/empty")
      c.write(http_response(200, "OK", {}, ""));
    else if (req.target == "/none")
      c.write(http_response(204, "No Content"));
    else
      c.write(http_response(200, "OK", {}, "head body"));
  });
  Http http({server.origin()});

  struct Case {
    const char* path;
    const char* method;
    int status;
    std::string body;  // "(no body)": none at all
  };
  const Case cases[] = {
      {"/binary", "GET", 200, binary},
      {"/utf8", "GET", 201, utf8},
      {"/nul", "GET", 200, std::string("a\0b", 3)},
      {"/limit", "GET", 200, limit},
      {"/empty", "GET", 200, ""},
      {"/none", "GET", 204, "(no body)"},
      {"/head", "HEAD", 200, "(no body)"},
  };
  // The cases share one plugin and one handle, which works because each request has ended before
  // the next begins.
  for (const auto& c : cases) {
    auto r = http.request(server.url(c.path), c.method);
    ASSERT_TRUE(r) << c.path << ": " << r.error();
    const json answer = json::parse(r->json);
    EXPECT_EQ(answer["status"], c.status) << c.path;
    EXPECT_EQ(answer["url"], server.url(c.path));
    // A body URL here would mean that a small body took the streaming path, which costs the page
    // another request.
    EXPECT_FALSE(answer.contains("bodyUrl")) << c.path << " must not stream";
    EXPECT_TRUE(http.body_of(answer) == c.body) << c.path;
  }
  const json utf8_answer = json::parse(http.request(server.url("/utf8"))->json);
  EXPECT_EQ(utf8_answer["statusText"], "Created");
  EXPECT_EQ(header_value(utf8_answer, "x-test"), "yes");
  EXPECT_TRUE(utf8_answer.contains("bodyText")) << "UTF-8 travels as text";
  // Bytes that aren't valid UTF-8 can't be put in JSON text directly, so they come as Latin-1, one
  // code point for each byte.
  EXPECT_TRUE(json::parse(http.request(server.url("/binary"))->json).contains("bodyLatin1"));
  EXPECT_TRUE(http.offers().offers.empty());
}

TEST(http_plugin, request_streams_large_and_unannounced_bodies_from_one_url) {
  const std::string big = random_bytes(5 * 1024 * 1024);
  // 65,537 bytes, one past the inline limit, so this is the smallest announced body that must
  // stream.
  const std::string over(64 * 1024 + 1, 'y');
  LoopbackHttpServer server([&](const HttpRequest& req, HttpConnection& c) {
    if (req.target == "/big")
      c.write(http_response(200, "OK", {}, big));
    else if (req.target == "/over")
      c.write(http_response(200, "OK", {}, over));
    else
      c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + http_chunk("first ") +
              http_chunk("second") + http_chunk(""));
  });
  Http http({server.origin()});
  // Pointers to the expected bodies keep the loop from copying 5 MiB of data.
  for (auto [path, expected] :
       {std::pair<const char*, const std::string*>{"/big", &big}, {"/over", &over}}) {
    auto r = http.request(server.url(path));
    ASSERT_TRUE(r) << r.error();
    const json answer = json::parse(r->json);
    ASSERT_TRUE(answer.contains("bodyUrl")) << path;
    const std::string got = http.body_of(answer);
    EXPECT_EQ(got.size(), expected->size()) << path;
    EXPECT_TRUE(got == *expected) << path << ": the body arrived altered";
  }
  auto chunked = http.request(server.url("/chunked"));
  ASSERT_TRUE(chunked);
  // The chunked body has only 12 bytes but streams all the same, because its length isn't known
  // when the head arrives.
  EXPECT_EQ(http.body_of(json::parse(chunked->json)), "first second");
  ASSERT_EQ(http.offers().offers.size(), 3u) << "one URL per response";
  for (const auto& o : http.offers().offers) EXPECT_EQ(o.owner, "main");
}

TEST(http_plugin, a_streamed_body_dropped_unread_stops_its_transfer) {
  std::atomic<bool> closed{false};
  LoopbackHttpServer server([&](const HttpRequest&, HttpConnection& c) {
    // 300,000 bytes of an announced 100,000,000: enough for a first chunk, while the rest never
    // comes, so only the client can end the transfer.
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" + std::string(300'000, 'a'));
    closed = c.wait_for_close(10s);
    c.close_after();
  });
  Http http({server.origin()});
  auto r = http.request(server.url("/huge"));
  ASSERT_TRUE(r) << r.error();
  const std::string url = json::parse(r->json)["bodyUrl"].get<std::string>();
  // The page read a little, then gave up: its stream is dropped.
  auto& sources = http.offers().sources;
  std::optional<fw::BodySource::Chunk> chunk;
  sources.at(url)->read([&](fw::BodySource::Chunk c) { chunk = std::move(c); });
  http.run_until([&] { return chunk.has_value(); });
  ASSERT_TRUE(chunk && *chunk && !(*chunk)->empty());
  // Erasing the entry destroys the source, the only sign the shell gets that its reader has left.
  // The transfer must end from that alone, without a cancel command.
  sources.erase(url);
  for (int i = 0; i < 200 && !closed; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(closed.load()) << "the transfer went on after its reader left";
}

// A large body's head reaches the UI thread after its page went (its web process ended, say): no
// body waits under a URL for a page that is not there, and the request is over.
TEST(http_plugin, a_body_whose_page_went_while_its_head_came_is_not_kept) {
  std::atomic<bool> closed{false};
  LoopbackHttpServer server([&](const HttpRequest&, HttpConnection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" + std::string(300'000, 'a'));
    closed = c.wait_for_close(10s);
    c.close_after();
  });
  Http http({server.origin()});
  auto pending = http.start("http.request", {{"url", server.url("/huge")},
                                             {"method", "GET"},
                                             {"headers", json::array()},
                                             {"handle", "h1"}});
  // Waits until the head's work is queued for the UI thread, without running the loop in between.
  // The page then goes before that work runs, which is the order this test is about; calling
  // wait() first would deliver the answer normally.
  ASSERT_TRUE(http.app().wait_posted()) << "the head came";
  http.page_gone("main");
  auto r = http.wait(pending);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "http.request: the request was cancelled: its page has gone");
  // The window's page is gone, so nobody would ever claim such a URL, and its source would keep
  // the transfer open.
  EXPECT_TRUE(http.offers().offers.empty()) << "a body kept for the page that went";
  for (int i = 0; i < 200 && !closed; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(closed.load()) << "the transfer went on after its page went";
}

TEST(http_plugin, request_cancel_by_handle_aborts_a_request_waiting_for_its_head) {
  std::atomic<int> closed{0};
  LoopbackHttpServer server([&](const HttpRequest&, HttpConnection& c) {
    if (c.wait_for_close(10s)) closed.fetch_add(1);
    c.close_after();
  });
  Http http({server.origin()});
  const json args = {{"url", server.url("/slow")},
                     {"method", "GET"},
                     {"headers", json::array()},
                     {"bodyBase64", nullptr},
                     {"handle", "abc"}};
  auto pending = http.start("http.request", args);
  // The cancel must find a request that is already at the server, so the test waits for it to
  // arrive.
  ASSERT_TRUE(server.wait_for_requests(1, 10s));
  EXPECT_FALSE(http.answered_within(pending, 50ms));
  auto cancelled = http.call("http.request_cancel", {{"handle", "abc"}});
  ASSERT_TRUE(cancelled) << cancelled.error();
  auto aborted = http.wait(pending);
  ASSERT_FALSE(aborted);
  EXPECT_THAT(aborted.error(), HasSubstr("cancelled"));

  // A cancel that overtakes its request: the request never goes out.
  ASSERT_TRUE(http.call("http.request_cancel", {{"handle", "early"}}));
  // The cancel for this handle has come first. The shell must remember it, so that the request is
  // refused when it turns up; the request count below proves that it never went out.
  json early = args;
  early["handle"] = "early";
  auto refused = http.call("http.request", early);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("cancelled"));

  for (int i = 0; i < 200 && closed.load() < 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(closed.load(), 1);
  EXPECT_EQ(server.request_count(), 1u);
  // A handle must be a non-empty string. The missing, empty and numeric ones are each refused.
  for (const json& bad : {json::object(), json{{"handle", ""}}, json{{"handle", 7}}})
    EXPECT_FALSE(http.call("http.request_cancel", bad)) << bad.dump();
}

TEST(http_plugin, a_posted_body_is_sent_once_for_the_window_that_posted_it) {
  LoopbackHttpServer server([](const HttpRequest& req, HttpConnection& c) {
    c.write(http_response(200, "OK", {}, std::to_string(req.body.size())));
  });
  Http http({server.origin()});
  const std::string payload = random_bytes(3 * 1024 * 1024);
  auto& uploads = http.offers().uploads;
  // Puts the bytes where a page's post would have left them. The second entry belongs to another
  // window, so the first window must not be able to claim it.
  uploads["app://localhost/__veltora/bytes/u1"] = {
      "main", std::vector<std::uint8_t>(payload.begin(), payload.end())};
  uploads["app://localhost/__veltora/bytes/u2"] = {"quickadd", {1, 2, 3}};
  const auto args = [&](const std::string& url) {
    return json{{"url", server.url("/upload")},
                {"method", "POST"},
                {"headers", json::array({json::array({"Content-Type", "multipart/form-data"})})},
                {"bodyUrl", url},
                {"handle", "up"}};
  };

  auto sent = http.call("http.request", args("app://localhost/__veltora/bytes/u1"));
  ASSERT_TRUE(sent) << sent.error();
  // The server answers with the number of bytes it got, here 3,145,728, and the next checks
  // compare the bytes themselves.
  EXPECT_EQ(json::parse(sent->json)["bodyText"], std::to_string(payload.size()));
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_TRUE(server.requests()[0].body == payload) << "the upload arrived altered";
  EXPECT_EQ(server.requests()[0].header("Content-Type"), "multipart/form-data");

  for (const char* url : {"app://localhost/__veltora/bytes/u1",     // used already
                          "app://localhost/__veltora/bytes/u2",     // another window's
                          "app://localhost/__veltora/bytes/u3"}) {  // never posted
    auto refused = http.call("http.request", args(url));
    ASSERT_FALSE(refused) << url;
    EXPECT_THAT(refused.error(), HasSubstr("`bodyUrl`")) << url;
  }
  // Only the quickadd entry is left: the sent body was taken, and the refused attempt didn't
  // remove a body that belongs to another window.
  EXPECT_EQ(uploads.size(), 1u) << "another window's body stays for it";
  EXPECT_EQ(server.request_count(), 1u);
}

// Arguments for a plain GET. The null bodyBase64 means no body, and callers add a handle or change
// fields for other commands.
json fetch_args(const std::string& url) {
  return {{"url", url}, {"method", "GET"}, {"headers", json::array()}, {"bodyBase64", nullptr}};
}

// A window has so many transfers open at once, however its page opened them; the next is refused
// with a text that says why, other windows keep their own count, and when the window's page goes
// its transfers end, which makes room again.
TEST(http_plugin,
     a_window_has_a_bounded_number_of_requests_in_flight_and_loses_them_with_its_page) {
  std::atomic<bool> stopping{false};
  LoopbackHttpServer server([&](const HttpRequest&, HttpConnection& c) {
    // Keeps the request open without a head. The 50 ms steps let the handler notice either the
    // client closing or the test finishing, so it can't outlive the test.
    while (!stopping && !c.wait_for_close(50ms)) {
    }
    c.close_after();
  });
  Http http({server.origin()});
  const std::string never = server.url("/never");
  // Half by http.request, half by http.fetch and fetch_send: all waiting for a head.
  std::vector<std::shared_ptr<Pending>> waiting;
  std::vector<std::uint64_t> ids;
  // Fills the bound exactly. Even turns use http.request and odd turns http.fetch with its send,
  // which shows that both ways draw on one count.
  for (std::size_t i = 0; i < fw::limits::kMaxRequestsInFlight; ++i) {
    if (i % 2 == 0) {
      json args = fetch_args(never);
      args["handle"] = "h" + std::to_string(i);
      waiting.push_back(http.start("http.request", args));
    } else {
      // http.fetch already takes the place when it creates the request; the send that follows
      // doesn't take another.
      ids.push_back(http.fetch(never));
      waiting.push_back(http.start("http.fetch_send", {{"rid", ids.back()}}));
    }
  }
  const std::string refusal = "refused: this window already has " +
                              std::to_string(fw::limits::kMaxRequestsInFlight) +
                              " requests in flight";
  auto by_request = http.request(server.url("/one-more"), "GET", "extra");
  ASSERT_FALSE(by_request);
  EXPECT_THAT(by_request.error(), HasSubstr("http.request: " + refusal));
  auto by_fetch = http.call("http.fetch", fetch_args(server.url("/one-more")));
  ASSERT_FALSE(by_fetch);
  EXPECT_THAT(by_fetch.error(), HasSubstr("http.fetch: " + refusal));
  for (const auto& p : waiting) EXPECT_FALSE(p->reply) << "answered before its head arrived";

  EXPECT_TRUE(http.call("http.fetch", fetch_args(never), "quickadd")) << "another window's count";
  // Cancelling one makes room for one.
  ASSERT_TRUE(http.call("http.fetch_cancel", {{"rid", ids[0]}}));
  // The cancel above freed one place, which this request takes although it is never sent. The next
  // one is therefore refused again.
  EXPECT_TRUE(http.call("http.fetch", fetch_args(never)));
  EXPECT_FALSE(http.call("http.fetch", fetch_args(never)));

  http.page_gone("main");
  // Includes the send whose request was cancelled by id earlier. None of them may be left without
  // an answer when the page goes.
  for (const auto& p : waiting) {
    auto r = http.wait(p);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr("cancelled"));
  }
  auto again = http.start(
      "http.request",
      {{"url", never}, {"method", "GET"}, {"headers", json::array()}, {"handle", "again"}});
  // Admitted (a refusal would answer at once): the next page change cancels it.
  http.page_gone("main");
  auto ended = http.wait(again);
  // Set before the assertions, so the server's handlers can leave their loops even if one of these
  // fails.
  stopping = true;
  ASSERT_FALSE(ended);
  EXPECT_THAT(ended.error(), HasSubstr("cancelled"));
}

// A request that failed holds nothing of its window.
TEST(http_plugin, failed_requests_give_their_place_back) {
  const std::string origin =
      "http://127.0.0.1:" + std::to_string(testsupport::unused_loopback_port());
  Http http({origin});
  // Runs one time more than the bound allows at once. If failures kept their places, the last
  // request would be refused with the text about requests in flight, which doesn't name the URL.
  for (std::size_t i = 0; i <= fw::limits::kMaxRequestsInFlight; ++i) {
    auto r = http.request(origin + "/x", "GET", "h" + std::to_string(i));
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr(origin + "/x")) << "request " << i;
  }
}

// Each way a request by id can end gives its window's place back, whether or not the page ever
// reads or cancels it afterwards: more of them than the window's bound, one after another, and
// the window's next request is still admitted.
TEST(http_plugin, every_ending_of_a_request_by_id_gives_its_place_back) {
  LoopbackHttpServer server([](const HttpRequest& req, HttpConnection& c) {
    if (req.method == "HEAD") {
      // A HEAD response may announce a length but carries no body. The request must end with its
      // head and not wait for the four bytes.
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n");
    } else if (req.target == "/204") {
      c.write(http_response(204, "No Content"));
    } else if (req.target == "/304") {
      c.write(http_response(304, "Not Modified"));
    } else if (req.target == "/cut") {
      // A body that breaks off: the transfer fails after its head.
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nten bytes.");
      c.close_after();
    } else if (req.target == "/big") {
      // Large enough to be still unread when the test cancels or drops it, and past the inline
      // limit for http.request.
      c.write(http_response(200, "OK", {}, std::string(256 * 1024, 'b')));
    } else {
      c.write(http_response(200, "OK", {}, req.target == "/empty" ? "" : "fine"));
    }
  });
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(testsupport::unused_loopback_port());
  // One way for a request to end. The function gets a request that was created but not sent, and
  // takes it as far as its ending.
  struct Case {
    const char* what;
    std::string url;
    const char* method;
    std::function<void(Http&, std::uint64_t rid)> then;
  };
  // Builds a step that sends the request and checks whether a head came. It doesn't touch the
  // body, so the place has to come back without the page reading anything.
  const auto sent = [](bool ok) {
    return [ok](Http& http, std::uint64_t rid) {
      auto head = http.call("http.fetch_send", {{"rid", rid}});
      EXPECT_EQ(!!head, ok) << (head ? head->json : head.error());
    };
  };
  // Sends first, then runs one more command on the same id. The inner function copies what it
  // captures, since it is stored in the table and called later.
  const auto and_then = [sent](const char* command) {
    return [sent, command](Http& http, std::uint64_t rid) {
      sent(true)(http, rid);
      EXPECT_TRUE(http.call(command, {{"rid", rid}}));
    };
  };
  const Case cases[] = {
      {"a send that cannot connect", closed + "/x", "GET", sent(false)},
      {"a body that breaks off, never read", server.url("/cut"), "GET", sent(true)},
      {"a HEAD", server.url("/head"), "HEAD", sent(true)},
      {"a 204", server.url("/204"), "GET", sent(true)},
      {"a 304", server.url("/304"), "GET", sent(true)},
      {"an empty body", server.url("/empty"), "GET", sent(true)},
      {"a body read to its end", server.url("/fine"), "GET",
       [sent](Http& http, std::uint64_t rid) {
         sent(true)(http, rid);
         EXPECT_EQ(http.read_all(rid), "fine");
       }},
      {"a cancel before the send", server.url("/fine"), "GET",
       [](Http& http, std::uint64_t rid) {
         EXPECT_TRUE(http.call("http.fetch_cancel", {{"rid", rid}}));
       }},
      {"a cancel after the head", server.url("/big"), "GET", and_then("http.fetch_cancel")},
      {"a dropped body", server.url("/big"), "GET", and_then("http.fetch_cancel_body")},
  };
  // Six more than the window may have at once. With a bound of 64 that is 70 requests, so a single
  // ending that kept its place would be refused at request 64, counting from 0.
  const std::size_t rounds = fw::limits::kMaxRequestsInFlight + 6;
  for (const Case& c : cases) {
    // A new plugin for each case, so places lost in one case can't make another one fail.
    Http http({server.origin(), closed});
    for (std::size_t i = 0; i < rounds; ++i) {
      auto rid = http.call("http.fetch", {{"url", c.url},
                                          {"method", c.method},
                                          {"headers", json::array()},
                                          {"bodyBase64", nullptr}});
      ASSERT_TRUE(rid) << c.what << ", request " << i << ": " << rid.error();
      c.then(http, json::parse(rid->json).get<std::uint64_t>());
    }
    // The last check uses http.request, because both ways of sending share the same places.
    auto next = http.request(server.url("/fine"), "GET", "next");
    ASSERT_TRUE(next) << c.what << ": " << next.error();
    EXPECT_EQ(json::parse(next->json)["bodyText"], "fine") << c.what;
  }

  // The page goes: every place it held is free for the next page.
  Http http({server.origin()});
  // Each head has arrived but the bodies stay unread, and an unread body still holds its place.
  // After 64 of them the next fetch is refused.
  for (std::size_t i = 0; i < fw::limits::kMaxRequestsInFlight; ++i)
    http.send(http.fetch(server.url("/big")));
  auto refused = http.call("http.fetch", fetch_args(server.url("/fine")));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("64 requests in flight"));
  http.page_gone("main");
  EXPECT_TRUE(http.request(server.url("/fine"), "GET", "after"));
}

// The engine lets go of a request (and what it holds: the window's place) at every ending on its
// own side, without waiting for a reader that may never come: a failed send, a transfer that
// stalls before or after its head, a head with no body, the end of a body read.
TEST(http_plugin, the_engine_lets_go_of_a_request_at_each_of_its_own_endings) {
  std::atomic<bool> stopping{false};
  LoopbackHttpServer server([&](const HttpRequest& req, HttpConnection& c) {
    if (req.target == "/stall-after-head")
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome");
    if (req.target == "/stall-after-head" || req.target == "/stall") {
      // Sends nothing more but keeps the connection open, so the engine's own stall limit has to
      // end the transfer.
      while (!stopping && !c.wait_for_close(50ms)) {
      }
      c.close_after();
      return;
    }
    if (req.target == "/204") return void(c.write(http_response(204, "No Content")));
    if (req.method == "HEAD") return void(c.write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n"));
    c.write(http_response(200, "OK", {}, "body"));
  });
  fw::http::EngineLimits limits;
  // Shortened to one second so that the two stall cases end quickly; the wait below allows 30
  // seconds.
  limits.stall_time = 1s;
  fw::http::Engine engine(limits);
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(testsupport::unused_loopback_port());
  struct Case {
    const char* what;
    std::string url;
    const char* method;
    bool read;  // the reader reads the body to its last byte (not to the end mark)
  };
  const Case cases[] = {
      {"no connection", closed + "/x", "GET", false},
      {"a stall before the head", server.url("/stall"), "GET", false},
      {"a stall after the head", server.url("/stall-after-head"), "GET", false},
      {"a HEAD", server.url("/body"), "HEAD", false},
      {"a 204", server.url("/204"), "GET", false},
      {"the last byte read", server.url("/body"), "GET", true},
  };
  for (const Case& c : cases) {
    // A token in place of the window's slot. The engine is given the only strong reference, so the
    // weak one expires exactly when the engine lets go of the request.
    auto hold = std::make_shared<int>(0);
    std::weak_ptr<int> held = hold;
    fw::http::RequestSpec spec;
    spec.url = c.url;
    spec.method = c.method;
    const auto rid = engine.create(spec, std::move(hold));
    std::promise<fw::http::HeadResult> head;
    // The callback may run on another thread, so the test waits on a future. The promise lives in
    // this scope, which is sound only because the next line waits for the callback.
    engine.send(rid, [&](fw::http::HeadResult h) { head.set_value(std::move(h)); });
    auto got = head.get_future().get();
    if (c.read) {
      ASSERT_TRUE(got) << got.error();
      std::string body;
      // Stops at the four bytes of "body" and doesn't read the empty chunk after them, since the
      // request has to be released without that last read.
      while (body.size() < 4) {
        std::promise<fw::http::ChunkResult> chunk;
        engine.read_body(rid, [&](fw::http::ChunkResult r) { chunk.set_value(std::move(r)); });
        auto r = chunk.get_future().get();
        ASSERT_TRUE(r && !r->empty()) << c.what;
        body.append(r->begin(), r->end());
      }
    }
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    // The release happens on the engine's side some time after the answer, so it is polled for and
    // not expected at once.
    while (!held.expired() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(held.expired()) << c.what << ": the engine still holds the request";
    // A late reader learns how it ended.
    std::promise<fw::http::ChunkResult> late;
    engine.read_body(rid, [&](fw::http::ChunkResult r) { late.set_value(std::move(r)); });
    auto r = late.get_future().get();
    // The wording of the cases matters here: a name containing "stall" marks a transfer that
    // failed even though its head came. Those and the sends without a head must read as errors,
    // while the others read as an empty chunk.
    if (got && std::string_view(c.what).find("stall") == std::string_view::npos) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_TRUE(r->empty()) << c.what;
    } else {
      EXPECT_FALSE(r) << c.what << ": a failure reads as the failure";
    }
  }
  EXPECT_EQ(engine.live_requests(), 0u);
  stopping = true;
}

// A body whose last byte its reader has reads to its end however late the reader comes back for
// it: the window's place is back at once (as many new requests as the window may have are
// admitted meanwhile), and more requests than the shell remembers end in the meantime, in this
// window and another, cancels among them. Both ways a page reads a body: the rest of
// http.request's streamed body, and http.fetch_read_body.
TEST(http_plugin, a_body_whose_last_byte_was_read_reads_to_its_end_however_late) {
  // 262,144 bytes, four times the inline limit, so http.request has to answer with a URL.
  const std::string body(256 * 1024, 'b');  // announced past the inline bound: it streams
  LoopbackHttpServer server(
      [&](const HttpRequest&, HttpConnection& c) { c.write(http_response(200, "OK", {}, body)); });
  // Requests that are only created and cancelled: nothing connects.
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(testsupport::unused_loopback_port());
  using Chunk = fw::BodySource::Chunk;
  using Read = std::function<Chunk()>;
  // Each case opens the same body in its own way and returns a function that reads the next chunk.
  // The rest of the test then needn't know which way is used.
  struct Case {
    const char* what;
    std::function<Read(Http&)> open;  // opens the body and answers its reader
  };
  const Case cases[] = {
      {"the rest of a streamed body",
       [&](Http& http) -> Read {
         auto answer = http.request(server.url("/body"), "GET", "late");
         EXPECT_TRUE(answer) << answer.error();
         const std::string url = answer ? json::parse(answer->json).value("bodyUrl", "") : "";
         EXPECT_FALSE(url.empty()) << "the body did not stream";
         auto found = http.offers().sources.find(url);
         // A plain pointer into the recorded sources. It stays valid because nothing in this test
         // erases the entry, and it is null if the body did not stream.
         fw::BodySource* source =
             found == http.offers().sources.end() ? nullptr : found->second.get();
         return [&http, source]() -> Chunk {
           if (!source) return std::unexpected(std::string("no body"));
           std::optional<Chunk> chunk;
           source->read([&](Chunk c) { chunk = std::move(c); });
           http.run_until([&] { return chunk.has_value(); });
           if (!chunk) return std::unexpected(std::string("no chunk"));
           return std::move(*chunk);
         };
       }},
      {"http.fetch_read_body",
       [&](Http& http) -> Read {
         const auto rid = http.fetch(server.url("/body"));
         EXPECT_EQ(http.send(rid)["status"], 200);
         return [&http, rid]() -> Chunk {
           auto r = http.call("http.fetch_read_body", {{"rid", rid}});
           if (!r) return std::unexpected(r.error());
           if (!r->bytes) return std::unexpected("not bytes: " + r->json);
           return std::move(*r->bytes);
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Http http({server.origin(), closed});
    const Read read = c.open(http);
    std::size_t got = 0;
    // Counts bytes and stops as soon as the body is complete. Reading until an empty chunk would
    // consume the very end that this test wants to leave unread.
    while (got < body.size()) {
      auto chunk = read();
      ASSERT_TRUE(chunk) << chunk.error();
      ASSERT_FALSE(chunk->empty()) << "the body ended after " << got << " bytes";
      got += chunk->size();
    }
    ASSERT_EQ(got, body.size());

    // The body's place comes back without its end being read.
    std::vector<std::uint64_t> opened;
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (opened.size() < fw::limits::kMaxRequestsInFlight &&
           std::chrono::steady_clock::now() < give_up) {
      // A refusal is expected at first, because the engine returns the place shortly after the
      // last byte was read. The loop retries until the whole bound is filled or ten seconds have
      // passed.
      auto r = http.call("http.fetch", fetch_args(closed + "/x"));
      if (r)
        opened.push_back(json::parse(r->json).get<std::uint64_t>());
      else
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(opened.size(), fw::limits::kMaxRequestsInFlight)
        << "the body still holds its place in the window";
    // Makes room again; otherwise the loop below would be refused with its first request for this
    // window.
    for (auto rid : opened) ASSERT_TRUE(http.call("http.fetch_cancel", {{"rid", rid}}));

    // More requests end than the shell remembers ended ones, in both windows.
    for (std::size_t i = 0; i <= fw::limits::kRememberedRequestIds; ++i) {
      const std::string window = i % 2 == 0 ? "main" : "quickadd";
      auto r = http.call("http.fetch", fetch_args(closed + "/x"), window);
      ASSERT_TRUE(r) << r.error();
      const auto rid = json::parse(r->json).get<std::uint64_t>();
      ASSERT_TRUE(http.call("http.fetch_cancel", {{"rid", rid}}, window));
    }

    // The end must still read as a success. A refusal here would make a page treat a body it
    // already has completely as broken.
    auto end = read();
    ASSERT_TRUE(end) << "the end of a complete body read as " << end.error();
    EXPECT_TRUE(end->empty());
    auto again = read();  // reading past the end keeps answering the end
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->empty());
  }
}

// The engine keeps the end of a body for its reader apart from the ended requests it remembers,
// but no more of them for one owner than limits::kMaxUnreadEnds: past that the owner's oldest one
// goes (its end still reads, as remembered among the ended ids), and another owner's stay. A
// kept end goes when it is read or its request is cancelled, and what the reader gave to keep
// goes with it. A body that broke off after its head keeps its failure the same way.
TEST(http_plugin, the_engine_keeps_a_bounded_number_of_unread_ends_for_each_reader) {
  LoopbackHttpServer server([](const HttpRequest& req, HttpConnection& c) {
    // Announces 100 bytes, sends ten and closes, so the transfer fails after a valid head.
    if (req.target == "/cut") {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nten bytes.");
      c.close_after();
      return;
    }
    c.write(http_response(200, "OK", {}, "body"));
  });
  fw::http::Engine engine;
  // Turns the callback into a blocking call. The references it captures stay valid because it
  // returns only after the chunk has arrived.
  const auto read = [&](std::uint64_t rid) {
    std::promise<fw::http::ChunkResult> chunk;
    engine.read_body(rid, [&](fw::http::ChunkResult r) { chunk.set_value(std::move(r)); });
    return chunk.get_future().get();
  };
  struct Opened {
    std::uint64_t rid = 0;
    std::weak_ptr<int> kept;
  };
  // A request of `owner` read to its last byte (not to its end), once the engine let go of it.
  const auto open = [&](const std::string& owner, const std::string& path = "/body") {
    // Two tokens with different lifetimes. The hold stands for the window's place and must go when
    // the transfer ends; the keep is given for the reader and must last until the end is read,
    // cancelled or pushed out.
    auto hold = std::make_shared<int>(0);
    std::weak_ptr<int> held = hold;
    auto keep = std::make_shared<int>(0);
    // The weak reference is taken before the strong one is moved to the engine, so afterwards it
    // tells whether the engine still has the token.
    Opened o{0, keep};
    fw::http::RequestSpec spec;
    spec.url = server.url(path);
    o.rid = engine.create(spec, std::move(hold), fw::http::Reader{owner, std::move(keep)});
    std::promise<fw::http::HeadResult> head;
    engine.send(o.rid, [&](fw::http::HeadResult h) { head.set_value(std::move(h)); });
    auto got = head.get_future().get();
    EXPECT_TRUE(got) << (got ? "" : got.error());
    // For /cut nothing is read. The failure that follows its head ends the request on the engine's
    // side, and that failure is kept for the reader.
    if (path == "/body") {
      std::size_t bytes = 0;
      while (bytes < 4) {
        auto r = read(o.rid);
        if (!r || r->empty()) {
          ADD_FAILURE() << (r ? "the body ended early" : r.error());
          break;
        }
        bytes += r->size();
      }
    }
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!held.expired() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(held.expired()) << "the engine still holds the request";
    return o;
  };

  const Opened other = open("other");
  const Opened cut = open("other", "/cut");
  std::vector<Opened> busy;
  // Two more than one owner may keep. The requests run one after another, so their age is their
  // order in the vector.
  for (std::size_t i = 0; i < fw::limits::kMaxUnreadEnds + 2; ++i) busy.push_back(open("busy"));
  // The sum is the full bound for "busy" plus the two of "other"; the two surplus ones of "busy"
  // are already gone.
  EXPECT_EQ(engine.unread_ends(), fw::limits::kMaxUnreadEnds + 2);
  EXPECT_FALSE(other.kept.expired()) << "another owner's end was pushed out";
  EXPECT_FALSE(cut.kept.expired());
  // The two oldest, at index 0 and 1, were pushed out, and the newer ones are still kept.
  for (std::size_t i = 0; i < busy.size(); ++i)
    EXPECT_EQ(busy[i].kept.expired(), i < 2) << "request " << i;

  // Cancelled: the kept end goes, and the request still ended as it did.
  std::promise<fw::http::DoneResult> cancelled;
  // The request has already finished, so the cancel succeeds and only drops what was kept. That
  // lowers the count by one.
  engine.cancel(busy.back().rid, [&](fw::http::DoneResult r) { cancelled.set_value(r); });
  EXPECT_TRUE(cancelled.get_future().get());
  EXPECT_TRUE(busy.back().kept.expired());
  EXPECT_EQ(engine.unread_ends(), fw::limits::kMaxUnreadEnds + 1);

  // Every end reads, kept or remembered; a kept one goes once it is read.
  busy.push_back(other);
  // Covers three situations: pushed out (the first two), cancelled (the last of "busy") and still
  // kept. All must read as an empty chunk, since their bodies had arrived completely.
  for (std::size_t i = 0; i < busy.size(); ++i) {
    auto r = read(busy[i].rid);
    ASSERT_TRUE(r) << "request " << i << ": " << r.error();
    EXPECT_TRUE(r->empty()) << "request " << i;
    EXPECT_TRUE(busy[i].kept.expired()) << "request " << i;
  }
  // The kept end of a broken body is its error, naming the URL. It must not turn into an ordinary
  // end just because the request is over.
  auto failed = read(cut.rid);
  ASSERT_FALSE(failed) << "a body that broke off read as complete";
  EXPECT_THAT(failed.error(), HasSubstr(server.url("/cut")));
  EXPECT_TRUE(cut.kept.expired());
  EXPECT_EQ(engine.unread_ends(), 0u);
  EXPECT_EQ(engine.live_requests(), 0u);
}

// A request whose place went back while the engine keeps its end for the reader is still its
// page's: its id answers in its window whatever else ended meanwhile, and goes with the page,
// whose going names it to cancel, which lets go of the end.
TEST(http_plugin, a_kept_end_stays_with_its_page_and_goes_with_it) {
  LoopbackHttpServer server(
      [](const HttpRequest&, HttpConnection& c) { c.write(http_response(200, "OK", {}, "body")); });
  auto transfers = std::make_shared<fw::Transfers>();
  fw::http::Engine engine;
  // Stands for the window's current page. Each admission below passes it along, so the slots
  // belong to this page and end with it.
  const auto page = transfers->page_of("main");
  std::uint64_t rid = 0;
  std::weak_ptr<void> kept;
  {
    // The slot is the window's place. The engine gets a copy of the pointer, and this scope drops
    // its own, so the place comes back when the engine lets go.
    auto slot = transfers->admit("main", page, /*addressable=*/true, "http.fetch");
    ASSERT_TRUE(slot) << slot.error();
    // A separate hold for the unread end. It goes to the engine as part of the reader and may
    // outlive the place.
    auto keep = (*slot)->end_hold();
    ASSERT_TRUE(keep);
    kept = keep;
    fw::http::RequestSpec spec;
    spec.url = server.url("/body");
    rid = engine.create(spec, *slot, fw::http::Reader{"main", std::move(keep)});
    // The id exists only after the engine has created the request, so it is bound to the slot
    // afterwards. From then on the window owns it.
    ASSERT_TRUE((*slot)->bind(rid));
  }
  std::promise<fw::http::HeadResult> head;
  engine.send(rid, [&](fw::http::HeadResult h) { head.set_value(std::move(h)); });
  ASSERT_TRUE(head.get_future().get());
  std::promise<fw::http::ChunkResult> chunk;
  engine.read_body(rid, [&](fw::http::ChunkResult r) { chunk.set_value(std::move(r)); });
  auto bytes = chunk.get_future().get();
  // All four bytes must be here, because the engine gives up the place once the last one is read.
  // With fewer, the loop below would wait for a place still in use.
  ASSERT_TRUE(bytes && bytes->size() == 4) << "the body comes in one chunk";

  // The place is back: the window may open as many transfers as ever.
  std::vector<std::shared_ptr<fw::Transfers::Slot>> places;
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  // Admissions fail until the engine has returned the place, so this retries. Reaching the full
  // bound shows that the finished request no longer counts.
  while (places.size() < fw::limits::kMaxRequestsInFlight &&
         std::chrono::steady_clock::now() < give_up) {
    if (auto s = transfers->admit("main", page, true, "http.fetch"))
      places.push_back(std::move(*s));
    else
      std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(places.size(), fw::limits::kMaxRequestsInFlight);
  // Returns the places, so the loop below can be admitted.
  places.clear();
  // More ids of the window end than are remembered.
  for (std::uint64_t i = 0; i <= fw::limits::kRememberedRequestIds; ++i) {
    auto s = transfers->admit("main", page, true, "http.fetch");
    ASSERT_TRUE(s);
    // Made-up ids far above the engine's own. Each slot is dropped at the end of its turn, so one
    // more id ends than the window remembers.
    ASSERT_TRUE((*s)->bind(1'000'000'000'000 + i));
  }
  EXPECT_TRUE(transfers->owns("main", rid));
  EXPECT_FALSE(kept.expired());

  // Returns the ids the caller has to cancel in the engine. The finished request must be among
  // them, because its kept end is let go only by that cancel.
  auto to_cancel = transfers->page_gone("main");
  EXPECT_TRUE(to_cancel.contains(rid));
  EXPECT_FALSE(transfers->owns("main", rid));
  std::promise<fw::http::DoneResult> cancelled;
  engine.cancel(rid, [&](fw::http::DoneResult r) { cancelled.set_value(r); });
  EXPECT_TRUE(cancelled.get_future().get());
  EXPECT_TRUE(kept.expired());
  EXPECT_EQ(engine.unread_ends(), 0u);
}

// An id from http.fetch works only for the page that got it: another window, and the next page
// of the same window, are refused without touching the request.
TEST(http_plugin, a_request_id_answers_only_in_the_page_that_opened_it) {
  LoopbackHttpServer server([](const HttpRequest&, HttpConnection& c) {
    c.write(http_response(200, "OK", {}, "main's body"));
  });
  Http http({server.origin()});
  const auto rid = http.fetch(server.url("/body"));
  const std::string refusal = "`rid` " + std::to_string(rid) + " names no request of this window";
  for (auto command :
       {"http.fetch_send", "http.fetch_read_body", "http.fetch_cancel", "http.fetch_cancel_body"}) {
    // The same id used from another window. The refusal has to be the same as for an id that never
    // existed.
    auto r = http.call(command, {{"rid", rid}}, "quickadd");
    ASSERT_FALSE(r) << command;
    EXPECT_THAT(r.error(), HasSubstr(command + std::string(": ") + refusal));
  }
  // None of the refused commands may have started the request, and the owner can still send and
  // read it afterwards.
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(http.send(rid)["status"], 200);
  EXPECT_EQ(http.read_all(rid), "main's body");

  const auto open = http.fetch(server.url("/body"));
  http.page_gone("main");
  // One request was read to its end and the other was never sent. Both belonged to the page that
  // has gone, so the next page in the same window may use neither.
  for (auto id : {rid, open}) {
    auto r = http.call("http.fetch_read_body", {{"rid", id}});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr("names no request of this window"));
  }
  EXPECT_EQ(server.request_count(), 1u);
}

// Keeps every worker of the runtime busy until released, so that work queued behind them runs
// only then.
class BusyWorkers {
 public:
  BusyWorkers() {
    // hardware_concurrency may return 0 when it can't tell, hence the minimum of one. The
    // constructor returns only when that many tasks run at the same time, so the count must not be
    // higher than the number of workers.
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    // Shared with the tasks by value, because they go on running after the constructor has
    // returned.
    auto started = std::make_shared<std::atomic<unsigned>>(0);
    for (unsigned i = 0; i < n; ++i)
      fw::runtime::spawn([started, gate = gate_] {
        started->fetch_add(1);
        gate.wait();
      });
    while (started->load() < n) std::this_thread::sleep_for(1ms);
  }
  // Releases the workers even if a failed assertion leaves the test early; otherwise they would
  // stay blocked for the tests that follow.
  ~BusyWorkers() { release(); }
  void release() {
    // Setting a promise twice throws, and release() is called both by the test and by the
    // destructor, so the flag lets only the first call through.
    if (!released_) open_.set_value();
    released_ = true;
  }

 private:
  // Must be declared before the gate, which is made from this promise when the members are
  // initialised.
  std::promise<void> open_;
  std::shared_future<void> gate_ = open_.get_future().share();
  bool released_ = false;
};

// A request whose arguments are read on a worker (http.fetch, a large http.request) after its
// page went is refused, and nothing is sent for the page that is gone.
TEST(http_plugin, a_request_read_on_a_worker_after_its_page_went_is_not_admitted) {
  LoopbackHttpServer server(
      [](const HttpRequest&, HttpConnection& c) { c.write(http_response(200, "OK", {}, "ok")); });
  Http http({server.origin()});
  json large = fetch_args(server.url("/upload"));
  large["method"] = "POST";
  // 16 KiB become 21,848 base64 characters, which makes the arguments large enough to be read on a
  // worker.
  large["bodyBase64"] = base64(random_bytes(16 * 1024));
  large["handle"] = "large";
  for (const auto& [command, args] :
       {std::pair<const char*, json>{"http.fetch", fetch_args(server.url("/x"))},
        {"http.request", large}}) {
    // The order makes the race certain: the workers are blocked, the command queues behind them,
    // the page goes, and only then can a worker read the arguments.
    BusyWorkers busy;
    auto pending = http.start(command, args);
    http.page_gone("main");
    busy.release();
    auto r = http.wait(pending);
    ASSERT_FALSE(r) << command;
    EXPECT_THAT(r.error(), HasSubstr("cancelled: its page has gone")) << command;
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(http.request(server.url("/next-page"))) << "the next page's requests go out";
}

// A request refused for the window's bound has not used up the body the page posted for it: the
// body is taken only once the request is admitted, and the same URL works when there is room.
TEST(http_plugin, a_request_refused_for_the_bound_leaves_its_posted_body_for_the_next_try) {
  std::atomic<bool> stopping{false};
  LoopbackHttpServer server([&](const HttpRequest& req, HttpConnection& c) {
    if (req.target == "/upload") {
      c.write(http_response(200, "OK", {}, std::to_string(req.body.size())));
      return;
    }
    while (!stopping && !c.wait_for_close(50ms)) {
    }
    c.close_after();
  });
  Http http({server.origin()});
  std::vector<std::shared_ptr<Pending>> waiting;
  // Uses up the window's whole bound with requests that get no head, so the upload below is
  // refused for lack of room and nothing else.
  for (std::size_t i = 0; i < fw::limits::kMaxRequestsInFlight; ++i) {
    waiting.push_back(http.start("http.request", {{"url", server.url("/never")},
                                                  {"method", "GET"},
                                                  {"headers", json::array()},
                                                  {"handle", "h" + std::to_string(i)}}));
  }
  const std::string posted = "app://localhost/__veltora/bytes/posted";
  // 1,000 bytes, each with the value 7; the server reports the size it received, so the later
  // success shows "1000".
  http.offers().uploads[posted] = {"main", std::vector<std::uint8_t>(1000, 7)};
  const json upload = {{"url", server.url("/upload")},
                       {"method", "POST"},
                       {"headers", json::array()},
                       {"bodyUrl", posted},
                       {"handle", "up"}};
  auto refused = http.call("http.request", upload);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("requests in flight"));
  EXPECT_EQ(http.offers().uploads.count(posted), 1u) << "the refused request took the body";

  // Ends the waiting requests and frees their places. The posted body isn't tied to them and must
  // still be there for the second try.
  http.page_gone("main");
  for (const auto& p : waiting) EXPECT_FALSE(http.wait(p));
  stopping = true;
  // The same arguments as before, URL included. This time the request is admitted, so the body is
  // taken and its entry disappears.
  auto sent = http.call("http.request", upload);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(json::parse(sent->json)["bodyText"], "1000");
  EXPECT_EQ(http.offers().uploads.count(posted), 0u);
}

// A body given inline (base64) is bound like a posted one and refused from its length alone,
// before it is decoded: the text names the bound and nothing reaches the server. (At the bound
// the request is only created, by http.fetch, which reads its arguments the same way: sending
// 64 MiB would prove nothing more.)
TEST(http_plugin, an_inline_body_past_the_upload_bound_is_refused_before_it_is_decoded) {
  LoopbackHttpServer server([](const HttpRequest& req, HttpConnection& c) {
    c.write(http_response(200, "OK", {}, std::to_string(req.body.size())));
  });
  Http http({server.origin()});
  const std::size_t bound = fw::limits::kMaxUploadBytes;
  // Full groups of three bytes cover all but one byte of the bound. For 64 MiB, 67,108,864 bytes
  // are 22,369,621 groups and one byte over, which "AA==" supplies.
  ASSERT_EQ(bound % 3, 1u) << "the cases below end in one padded group";
  // For 64 MiB this is 89,478,484 characters. Adding "AA==" gives exactly the bound; adding three
  // characters without padding stands for two more bytes, which is one too many.
  const std::string groups((bound / 3) * 4, 'A');  // zero bytes, three to a group
  struct Case {
    const char* what;
    const char* command;
    std::string base64;
    bool accepted;
  };
  const Case cases[] = {
      {"exactly the bound", "http.fetch", groups + "AA==", true},
      // Not even base64: decoding it would fail with a text of its own.
      {"one byte over", "http.request", std::string(groups.size() + 3, '!'), false},
  };
  for (const auto& c : cases) {
    json args = {{"url", server.url("/inline")},
                 {"method", "POST"},
                 {"headers", json::array()},
                 {"bodyBase64", c.base64},
                 {"handle", "inline"}};
    auto r = http.call(c.command, args);
    if (c.accepted) {
      EXPECT_TRUE(r) << c.what << ": " << r.error();
      continue;
    }
    ASSERT_FALSE(r) << c.what;
    // The whole text is compared because the oversized body isn't base64 at all. A decoder run
    // before the length check would have answered with a different error.
    EXPECT_EQ(r.error(), std::string(c.command) +
                             ": the body is larger than the 64 MiB a request may carry; "
                             "nothing was sent")
        << c.what;
  }
  EXPECT_EQ(server.request_count(), 0u) << "a refused body reached the server";
}

// A server that sends more than its Content-Length leaves bytes on the connection that arrive
// after the next request went out on it: that request still gets its own answer.
TEST(http_plugin, surplus_bytes_after_a_response_do_not_break_the_next_request) {
  // The surplus of the first answer reaches the connection only after the next request did.
  std::atomic<bool> surplus{false};
  // The flag is raised by the first path and cleared by the exchange when the next request is
  // answered. The surplus therefore precedes one answer only, and a repeated attempt at that
  // request gets a plain one.
  LoopbackHttpServer server([&](const HttpRequest& req, HttpConnection& c) {
    if (req.target == "/a") {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
      surplus = true;
      return;
    }
    c.write((surplus.exchange(false) ? "EXTRA-BYTES" : "") +
            http_response(200, "OK", {}, "second"));
  });
  Http http({server.origin()});
  // Both methods may be repeated without changing the outcome. The handles differ from request to
  // request, because the method name is part of them.
  for (const char* method : {"GET", "DELETE"}) {
    auto first = http.request(server.url("/a"), method, std::string("a") + method);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(http.body_of(json::parse(first->json)), "hello");
    auto second = http.request(server.url("/b"), method, std::string("b") + method);
    ASSERT_TRUE(second) << method << ": " << second.error();
    EXPECT_EQ(http.body_of(json::parse(second->json)), "second") << method;
  }
}

}  // namespace

// Stores and the requests that must not overtake them, per window: a request goes once every
// store its window began before it has ended, whatever the order the stores end in; one that
// comes with none out goes at once.
TEST(write_fences, a_request_goes_once_the_stores_begun_before_it_have_ended) {
  fw::WriteFences fences;
  std::vector<std::string> gone;
  // Each begin() returns the function that ends that store, so stores can end in any order.
  auto end_first = fences.begin("main");
  auto end_second = fences.begin("main");
  // "a" has to wait for the first two stores only. The third begins after it and must not delay
  // it, while "b" waits for all three.
  fences.after("main", [&] { gone.push_back("a"); });
  auto end_third = fences.begin("main");
  fences.after("main", [&] { gone.push_back("b"); });
  fences.after("quickadd", [&] { gone.push_back("other window"); });
  EXPECT_EQ(gone, std::vector<std::string>{"other window"});
  // Ending the second store first releases nothing, since "a" still waits for the first. Only the
  // other window's entry is in the list.
  end_second();
  EXPECT_EQ(gone.size(), 1u);
  end_first();
  EXPECT_EQ(gone, (std::vector<std::string>{"other window", "a"}));
  end_third();
  EXPECT_EQ(gone, (std::vector<std::string>{"other window", "a", "b"}));
  fences.after("main", [&] { gone.push_back("c"); });
  EXPECT_EQ(gone.back(), "c");
}

// The page posts a change's store and then its request at once: the request reaches the service
// only after the store has ended. Another window's request does not wait for it.
TEST(http_plugin, a_request_leaves_after_the_stores_its_window_began_before_it) {
  LoopbackHttpServer server(
      [](const HttpRequest&, HttpConnection& c) { c.write(http_response(200, "OK", {}, "x")); });
  Http http({server.origin()});
  auto fences = std::make_shared<fw::WriteFences>();
  // Managed after the harness was built, so the plugin has to look the fences up when a command
  // runs.
  http.app().manage<fw::WriteFences>(fences);
  auto args = [&](const char* handle) {
    return json{{"url", server.url("/api/tasks/t1")},
                {"method", "PUT"},
                {"headers", json::array()},
                {"bodyBase64", nullptr},
                {"handle", handle}};
  };
  // The store is open before either request starts. A request that began first would not have to
  // wait for it.
  auto end_store = fences->begin("main");
  auto held = http.start("http.request", args("h1"), "main");
  auto other = http.start("http.request", args("h2"), "quickadd");
  // The other window's request finishes while the store is still open, which also shows that the
  // server and the loop are working.
  ASSERT_TRUE(http.wait(other));
  // Three tenths of a second without an answer, together with the single request counted next,
  // shows that the held one has not been sent rather than merely being slow.
  EXPECT_FALSE(http.answered_within(held, 300ms));
  EXPECT_EQ(server.request_count(), 1u) << "the request went before the store ended";
  end_store();
  ASSERT_TRUE(http.wait(held));
  EXPECT_EQ(server.request_count(), 2u);
}
