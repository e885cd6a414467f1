// The local origin's upload URL in a real web view: a post is refused before its body is read
// unless it carries the launch key, announces its length and has no content type (which forms,
// typed Blobs and text carry: bodies this process cannot be sure to read). A body that differs
// from its announced length, or passes the upload bound, is refused too; plain bytes are kept.
// A kept upload (or a body to read) that its page no longer wants is dropped by a DELETE of its
// URL.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "framework/gtk/one_time_bodies.hpp"
#include "framework/gtk/scheme.hpp"
#include "framework/linux/glib_ptr.hpp"
#include "support/web_view_script.hpp"

namespace {

using veltora::testing::run_in_view;

// A web view of `context` showing an empty page of the local origin.
fw::glib::Object<WebKitWebView> open_page(WebKitWebContext* context) {
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  g_object_ref_sink(view);
  fw::glib::Object<WebKitWebView> held(view);
  veltora::testing::load_local_page(view);
  return held;
}

TEST(scheme_upload, a_post_that_is_not_the_scripts_plain_bytes_is_refused_before_its_body) {
  gtk_init(nullptr, nullptr);
  fw::glib::Object<WebKitWebContext> context(webkit_web_context_new_ephemeral());
  fw::gtk::OneTimeBodies bodies;
  fw::gtk::SchemeSources sources;
  sources.bodies = &bodies;
  sources.label_of = [](WebKitWebView*) { return std::string("main"); };
  sources.upload_key = "k3y";
  fw::gtk::register_app_scheme(context.get(), &sources);
  fw::glib::Object<WebKitWebView> held = open_page(context.get());
  WebKitWebView* view = held.get();

  struct Case {
    const char* what;
    const char* body;    // script expression
    const char* length;  // the announced length, or nullptr
    int status;
    const char* text;  // nullptr: a one-time URL
  };
  const Case cases[] = {
      {"a form",
       "(() => { const f = new FormData(); f.append('p', new Blob(['hello'])); "
       "return f; })()",
       "5", 415, "uploads are plain bytes: a body with a content type is refused"},
      {"a typed Blob", "new Blob(['hello'], { type: 'application/octet-stream' })", "5", 415,
       "uploads are plain bytes: a body with a content type is refused"},
      {"text", "'hello'", "5", 415,
       "uploads are plain bytes: a body with a content type is refused"},
      {"no announced length", "new Uint8Array(5)", nullptr, 400, "an upload announces its length"},
      {"longer than announced", "new Uint8Array(5)", "4", 413,
       "the body is longer than it announced"},
      {"shorter than announced", "new Uint8Array(5)", "6", 400,
       "the body is shorter than it announced"},
      {"announced past the upload bound", "new Uint8Array(5)", "67108865", 413,
       "the body is larger than the 64 MiB one upload may carry"},
      {"plain bytes as announced", "new Uint8Array(5)", "5", 200, nullptr},
  };
  for (const auto& c : cases) {
    std::string headers = "{ 'X-Veltora-Upload': 'k3y'";
    if (c.length) headers += std::string(", 'X-Veltora-Length': '") + c.length + "'";
    headers += " }";
    const std::string answer = run_in_view(
        view, std::string("const res = await fetch('app://localhost/__veltora/upload', ") +
                  "{ method: 'POST', body: " + c.body + ", headers: " + headers +
                  " }); return [res.status, await res.text()];");
    auto got = nlohmann::json::parse(answer, nullptr, false);
    ASSERT_TRUE(got.is_array()) << c.what << ": " << answer;
    EXPECT_EQ(got[0], c.status) << c.what << ": " << answer;
    if (c.text) {
      EXPECT_EQ(got[1], c.text) << c.what;
    } else {
      EXPECT_TRUE(got[1].get<std::string>().starts_with("app://localhost/__veltora/bytes/"))
          << c.what << ": " << answer;
    }
  }
  EXPECT_EQ(bodies.size(), 1u) << "only the plain bytes were kept";
  EXPECT_EQ(bodies.held_bytes("main"), 5u) << "no refused post holds room";
}

// The IPC script drops the body the shell kept for an upload its page aborted meanwhile: only
// that window's own uploads go, and the room they held goes back at once.
TEST(scheme_upload, a_delete_of_a_kept_uploads_url_drops_it_for_its_own_window_only) {
  gtk_init(nullptr, nullptr);
  fw::glib::Object<WebKitWebContext> context(webkit_web_context_new_ephemeral());
  fw::gtk::OneTimeBodies bodies;
  fw::gtk::SchemeSources sources;
  std::string label = "main";
  sources.bodies = &bodies;
  sources.label_of = [&label](WebKitWebView*) { return label; };
  sources.upload_key = "k3y";
  fw::gtk::register_app_scheme(context.get(), &sources);
  fw::glib::Object<WebKitWebView> held = open_page(context.get());
  WebKitWebView* view = held.get();

  const std::string post =
      "const res = await fetch('app://localhost/__veltora/upload', { method: 'POST', "
      "body: new Uint8Array(7), headers: { 'X-Veltora-Upload': 'k3y', 'X-Veltora-Length': '7' } "
      "}); return await res.text();";
  const auto drop = [&](const std::string& url) {
    return run_in_view(view, "const res = await fetch(" + nlohmann::json(url).dump() +
                                 ", { method: 'DELETE' }); return res.status;");
  };
  const auto first = nlohmann::json::parse(run_in_view(view, post)).get<std::string>();
  const auto second = nlohmann::json::parse(run_in_view(view, post)).get<std::string>();
  const std::string read = bodies.put("main", std::vector<std::uint8_t>(3));
  ASSERT_EQ(bodies.held_bytes("main"), 17u);

  label = "quick-add";
  EXPECT_EQ(drop(first), "204");
  EXPECT_EQ(bodies.held_bytes("main"), 17u) << "another window's DELETE leaves it";
  label = "main";
  EXPECT_EQ(drop(first), "204");
  EXPECT_EQ(bodies.held_bytes("main"), 10u) << "its own window's DELETE drops it";
  EXPECT_EQ(drop(first), "204") << "dropping twice is no fault";
  label = "quick-add";
  EXPECT_EQ(drop(read), "204");
  EXPECT_EQ(bodies.held_bytes("main"), 10u) << "nor a body another window waits to read";
  label = "main";
  EXPECT_EQ(drop(read), "204");
  EXPECT_EQ(bodies.held_bytes("main"), 7u) << "a body its page no longer reads goes too";
  EXPECT_TRUE(bodies.claim_upload(second, "main")) << "the other upload is still there";
}

}  // namespace
