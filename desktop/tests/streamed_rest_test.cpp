// The rest of a streamed body in a real web view, served from the local origin: a page that reads
// the first segment and lets go of the rest (DELETE of the rest's URL, as the page's IPC script
// does) ends the transfer behind it, and a rest that nobody reads ends once its time is up. Either
// way the window's place comes back and the origin sees its connection closed.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "framework/byte_limits.hpp"
#include "framework/gtk/one_time_bodies.hpp"
#include "framework/gtk/scheme.hpp"
#include "framework/ipc.hpp"
#include "framework/linux/glib_ptr.hpp"
#include "framework/plugins/http_plugin.hpp"
#include "framework/transfers.hpp"
#include "support/fake_app.hpp"
#include "support/loopback_http_server.hpp"
#include "support/web_view_script.hpp"

namespace {

using veltora::testing::run_in_view;

using namespace std::chrono_literals;
using json = nlohmann::json;
using testsupport::HttpConnection;
using testsupport::HttpRequest;
using testsupport::LoopbackHttpServer;

// The UI thread is the GLib main loop here, as in the program: the web view runs on it too.
class MainLoopApp : public veltora::testing::FakeApp {
 public:
  void post_to_ui(std::function<void()> fn) override {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
};

bool iterate_until(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < give_up)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  return done();
}

constexpr std::size_t kBodyBytes = 16 * fw::limits::kMiB;

struct Rig {
  explicit Rig(std::chrono::milliseconds lifetime)
      : gtk_ready((gtk_init(nullptr, nullptr), true)),
        bodies(std::make_shared<fw::gtk::OneTimeBodies>(lifetime)),
        server([this](const HttpRequest& req, HttpConnection& c) {
          if (req.target == "/small") {
            c.write(testsupport::http_response(200, "OK", {}, "small"));
            return;
          }
          // A large body, sent as fast as the client takes it; the handler ends when the client
          // has closed the connection (or took it all).
          ++open;
          c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodyBytes) + "\r\n\r\n");
          const std::string block(64 * 1024, 'r');
          for (std::size_t sent = 0; sent < kBodyBytes && c.write(block); sent += block.size()) {
          }
          c.close_after();
          --open;
        }) {
    app.manage<fw::BodyOffers>(bodies);
    sources.bodies = bodies.get();
    sources.label_of = [](WebKitWebView*) { return std::string("main"); };
    fw::gtk::register_app_scheme(context.get(), &sources);
    view.reset(WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context.get())));
    g_object_ref_sink(view.get());
    veltora::testing::load_local_page(view.get());
  }

  // http.request's answer, or its refusal.
  fw::Reply request(const std::string& path) {
    std::optional<fw::Reply> reply;
    fw::Invocation inv{"main",
                       "http.request",
                       json{{"url", server.url(path)},
                            {"method", "GET"},
                            {"headers", json::array()},
                            {"handle", "h" + std::to_string(next_handle++)}}
                           .dump(),
                       {fw::UrlScope{{server.origin() + "/*"}, {}}},
                       [&](fw::Reply r) { reply = std::move(r); }};
    http.commands.at("http.request")(app, inv);
    if (!iterate_until([&] { return reply.has_value(); })) return std::unexpected("no answer");
    return std::move(*reply);
  }

  // Opens a large body and reads its first segment in the page; answers the rest's URL.
  std::string read_first_segment(int round) {
    auto answer = request("/large");
    EXPECT_TRUE(answer) << "round " << round << ": " << answer.error();
    if (!answer) return {};
    const std::string url = json::parse(answer->json).value("bodyUrl", "");
    const std::string got = run_in_view(
        view.get(), "const res = await fetch('" + url +
                        "'); const n = (await res.arrayBuffer()).byteLength; return [n, "
                        "res.headers.get('" +
                        fw::kNextSegmentHeader + "')];");
    auto v = json::parse(got, nullptr, false);
    EXPECT_TRUE(v.is_array() && v[1].is_string()) << "round " << round << ": " << got;
    if (!v.is_array() || !v[1].is_string()) return {};
    EXPECT_GE(v[0].get<std::size_t>(), fw::limits::kStreamSegmentBytes);
    EXPECT_LT(v[0].get<std::size_t>(), kBodyBytes) << "one segment, not the whole body";
    return v[1].get<std::string>();
  }

  bool gtk_ready;
  std::shared_ptr<fw::gtk::OneTimeBodies> bodies;
  std::atomic<int> open{0};
  LoopbackHttpServer server;
  MainLoopApp app;
  fw::Plugin http = fw::make_http_plugin(std::make_shared<fw::Transfers>());
  fw::gtk::SchemeSources sources;
  fw::glib::Object<WebKitWebContext> context{webkit_web_context_new_ephemeral()};
  fw::glib::Object<WebKitWebView> view;
  int next_handle = 0;
};

const int kRounds = static_cast<int>(fw::limits::kMaxRequestsInFlight) + 6;

TEST(streamed_rest, a_rest_dropped_by_its_reader_ends_its_transfer) {
  Rig rig(60s);
  for (int i = 0; i < kRounds; ++i) {
    const std::string rest = rig.read_first_segment(i);
    ASSERT_FALSE(rest.empty());
    const std::string status = run_in_view(
        rig.view.get(), "return (await fetch('" + rest + "', { method: 'DELETE' })).status;");
    ASSERT_EQ(status, "204") << "round " << i;
  }
  EXPECT_TRUE(iterate_until([&] { return rig.open == 0; }))
      << rig.open << " connections still open at the origin";
  auto next = rig.request("/small");
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(json::parse(next->json)["bodyText"], "small");
  EXPECT_EQ(rig.bodies->size(), 0u) << "no rest is held for a reader that let go";
}

TEST(streamed_rest, a_rest_nobody_reads_expires_and_ends_its_transfer) {
  Rig rig(1500ms);
  // As many as the window holds, each left after its first segment.
  for (int i = 0; i < static_cast<int>(fw::limits::kMaxRequestsInFlight); ++i)
    ASSERT_FALSE(rig.read_first_segment(i).empty());
  EXPECT_TRUE(iterate_until([&] { return rig.open == 0; }))
      << rig.open << " connections still open at the origin";
  for (int i = 0; i < kRounds - static_cast<int>(fw::limits::kMaxRequestsInFlight); ++i)
    ASSERT_FALSE(rig.read_first_segment(i).empty());
  auto next = rig.request("/small");
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(json::parse(next->json)["bodyText"], "small");
}

}  // namespace
