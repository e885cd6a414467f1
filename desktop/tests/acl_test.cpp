#include "framework/acl.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "framework/byte_limits.hpp"
#include "veltora/capability_sources.hpp"

namespace {

using veltora::build::kCapabilityFiles;
using veltora::build::kCapabilityList;

fw::ScopeOrigins release_origins() {
  return {"https://api.veltora.example", "https://mcp.veltora.example",
          "https://app.veltora.example", "https://veltora.example",
          "http://localhost:3001",       "example.veltora.tasks"};
}

fw::ScopeOrigins dev_origins() {
  return {"http://localhost:3001", "http://localhost:3001", "http://localhost:3001",
          "http://localhost:3001", "http://localhost:3001", "example.veltora.tasks"};
}

const fw::AccessTable& release_table() {
  static const fw::AccessTable table = [] {
    auto t =
        fw::resolve_access_rules(kCapabilityList, kCapabilityFiles, release_origins(), "linux");
    if (!t) {
      ADD_FAILURE() << t.error();
      return fw::AccessTable{};
    }
    return *t;
  }();
  return table;
}

std::vector<fw::UrlScope> scopes_for(std::string_view command, std::string_view window) {
  auto admitted = fw::admit(release_table(), command, window, true);
  EXPECT_TRUE(admitted) << command << " from " << window;
  return admitted.value_or(std::vector<fw::UrlScope>{});
}

bool http_ok(std::string_view url, std::string_view window = "main") {
  return fw::check_http_scope(scopes_for("http.fetch", window), url).has_value();
}

bool open_ok(std::string_view url, std::string_view window = "main") {
  return fw::check_open_url_scope(scopes_for("opener.open_url", window), url).has_value();
}

// The default capability with one more capability in the list.
std::expected<fw::AccessTable, std::string> resolve_with_inline(std::string_view inline_cap) {
  const std::string list = "[\"default\", " + std::string(inline_cap) + "]";
  return fw::resolve_access_rules(list, kCapabilityFiles, release_origins(), "linux");
}

TEST(acl, ResolvesTheShippedCapabilities) {
  ASSERT_FALSE(release_table().commands.empty());
  EXPECT_EQ(fw::granted_command_count(release_table()), 132u);
}

TEST(acl, UpdaterAndRestartOnlyForMain) {
  for (auto command : {"updater.check", "updater.download", "updater.install",
                       "updater.download_and_install", "process.restart"}) {
    EXPECT_TRUE(fw::admit(release_table(), command, "main", true)) << command;
    auto refused = fw::admit(release_table(), command, "quickadd", true);
    ASSERT_FALSE(refused) << command;
    EXPECT_NE(refused.error().find(command), std::string::npos) << refused.error();
  }
}

TEST(acl, BothWindowsGetEverythingElse) {
  std::size_t both = 0;
  for (const auto& [command, rules] : release_table().commands) {
    EXPECT_TRUE(fw::admit(release_table(), command, "main", true)) << command;
    const bool main_only = command.starts_with("updater.") || command == "process.restart";
    EXPECT_EQ(fw::admit(release_table(), command, "quickadd", true).has_value(), !main_only)
        << command;
    if (!main_only) ++both;
    // No third window exists, and none would be admitted.
    EXPECT_FALSE(fw::admit(release_table(), command, "settings", true)) << command;
  }
  EXPECT_EQ(both, 127u);
}

TEST(acl, CommandsThePageUsesAreGranted) {
  for (auto command : {"app.version",
                       "app.name",
                       "event.listen",
                       "event.unlisten",
                       "event.emit",
                       "event.emit_to",
                       "window.inner_size",
                       "window.scale_factor",
                       "window.set_size",
                       "window.minimize",
                       "window.toggle_maximize",
                       "window.is_maximized",
                       "window.close",
                       "window.start_dragging",
                       "window.internal_toggle_maximize",
                       "http.fetch",
                       "http.fetch_send",
                       "http.fetch_read_body",
                       "http.fetch_cancel",
                       "http.fetch_cancel_body",
                       "http.request",
                       "http.request_cancel",
                       "opener.open_url",
                       "clipboard.write_text",
                       "notification.is_permission_granted",
                       "resources.close",
                       "global_shortcut.is_registered",
                       "tray.set_tooltip",
                       "menu.popup",
                       "path.join",
                       "image.from_bytes",
                       "webview.webview_size"}) {
    EXPECT_TRUE(fw::is_framework_command(command)) << command;
    EXPECT_TRUE(fw::admit(release_table(), command, "main", true)) << command;
    EXPECT_TRUE(fw::admit(release_table(), command, "quickadd", true)) << command;
  }
}

TEST(acl, TrayAndThreeWindowQueriesHaveTwoRules) {
  for (const auto& [command, rules] : release_table().commands) {
    const bool doubled = command.starts_with("tray.") || command == "window.inner_size" ||
                         command == "window.is_maximized" || command == "window.scale_factor";
    EXPECT_EQ(rules.size(), doubled ? 2u : 1u) << command;
  }
}

TEST(acl, UngrantedCommandsAreRefusedNamingTheCommand) {
  for (auto command : {"autostart.enable",
                       "autostart.disable",
                       "autostart.is_enabled",
                       "deep_link.get_current",
                       "deep_link.register",
                       "global_shortcut.register",
                       "global_shortcut.unregister",
                       "process.exit",
                       "opener.open_path",
                       "opener.reveal_item_in_dir",
                       "clipboard.read_text",
                       "clipboard.write_html",
                       "window.create",
                       "window.set_title",
                       "window.center",
                       "window.maximize",
                       "window.set_always_on_top",
                       "webview.create_webview",
                       "webview.clear_all_browsing_data",
                       "app.show",
                       "app.hide",
                       "window.frobnicate",
                       "no_such_module.command",
                       ""}) {
    for (auto window : {"main", "quickadd"}) {
      auto refused = fw::admit(release_table(), command, window, true);
      ASSERT_FALSE(refused) << command << " from " << window;
      EXPECT_NE(refused.error().find(command), std::string::npos) << refused.error();
    }
  }
  auto refused = fw::admit(release_table(), "window.create", "quickadd", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "window.create not allowed for window quickadd");
}

TEST(acl, RemotePageIsRefusedEverything) {
  for (const auto& c : fw::framework_commands()) {
    const std::string command = std::string(c.module) + "." + std::string(c.command);
    for (auto window : {"main", "quickadd"}) {
      auto refused = fw::admit(release_table(), command, window, false);
      ASSERT_FALSE(refused) << command;
      EXPECT_NE(refused.error().find(command), std::string::npos);
    }
  }
  EXPECT_FALSE(fw::admit(release_table(), "get_auth_state", "main", false));
}

TEST(acl, HttpScope) {
  EXPECT_EQ(scopes_for("http.fetch", "main").size(), 1u);
  for (auto command : {"http.fetch_send", "http.fetch_read_body", "http.fetch_cancel",
                       "http.fetch_cancel_body", "http.request", "http.request_cancel"}) {
    auto scopes = scopes_for(command, "quickadd");
    ASSERT_EQ(scopes.size(), 1u) << command;
    EXPECT_EQ(scopes[0].allow, scopes_for("http.fetch", "main")[0].allow);
  }

  EXPECT_TRUE(http_ok("https://api.veltora.example/v1/tasks?status=open&limit=50"));
  EXPECT_TRUE(http_ok("https://api.veltora.example", "quickadd"));
  EXPECT_TRUE(http_ok("https://API.Veltora.EXAMPLE:443/v1/me"));
  EXPECT_TRUE(http_ok("https://mcp.veltora.example/oauth/token"));
  EXPECT_TRUE(http_ok("http://localhost:3001/api/tasks?x=1"));

  EXPECT_FALSE(http_ok("https://images.cdn.example/logo.png"));
  EXPECT_FALSE(http_ok("http://api.veltora.example/v1/tasks"));
  EXPECT_FALSE(http_ok("https://api.veltora.example:8443/v1/tasks"));
  EXPECT_FALSE(http_ok("https://api.veltora.example.evil.example/"));
  EXPECT_FALSE(http_ok("https://api.veltora.example@evil.example/"));
  EXPECT_FALSE(http_ok("http://localhost:3000/api/tasks"));
  EXPECT_FALSE(http_ok("http://127.0.0.1:3001/api/tasks"));
  EXPECT_FALSE(http_ok("https://app.veltora.example/"));
  EXPECT_FALSE(http_ok("ftp://api.veltora.example/"));
  EXPECT_FALSE(http_ok("not a url"));
  EXPECT_FALSE(http_ok(""));

  auto refused =
      fw::check_http_scope(scopes_for("http.fetch", "main"), "http://api.veltora.example/v1/tasks");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("http://api.veltora.example/v1/tasks"), std::string::npos);
}

TEST(acl, OpenUrlScope) {
  EXPECT_TRUE(open_ok("https://app.veltora.example/org/42/tasks/7?tab=comments"));
  EXPECT_TRUE(open_ok("https://app.veltora.example/"));
  EXPECT_TRUE(open_ok("https://mcp.veltora.example/authorize?client_id=x", "quickadd"));
  EXPECT_TRUE(open_ok("https://veltora.example/pricing"));
  EXPECT_TRUE(open_ok("http://localhost:3000/"));
  EXPECT_TRUE(open_ok("http://localhost:49152/callback?code=abc"));
  EXPECT_TRUE(open_ok("http://localhost:3001"));
  // The rating card's link: the software centre's page of this program, nothing else of it.
  EXPECT_TRUE(open_ok("appstream://example.veltora.tasks"));
  EXPECT_TRUE(open_ok("APPSTREAM://Example.Veltora.Tasks"));
  EXPECT_TRUE(open_ok("appstream://example.veltora.tasks", "quickadd"));

  EXPECT_FALSE(open_ok("http://app.veltora.example/org/42"));
  EXPECT_FALSE(open_ok("https://app.veltora.example"));  // no path: "/*" needs the slash
  EXPECT_FALSE(open_ok("https://evil.example/"));
  EXPECT_FALSE(open_ok("https://www.veltora.example/"));
  EXPECT_FALSE(open_ok("mailto:someone@veltora.example"));
  EXPECT_FALSE(open_ok("tel:+15550100"));
  EXPECT_FALSE(open_ok("https://localhost:3000/"));
  EXPECT_FALSE(open_ok("appstream://org.other.app"));
  EXPECT_FALSE(open_ok("appstream://example.veltora.tasks/"));
  EXPECT_FALSE(open_ok("appstream://example.veltora.tasks?install"));
  EXPECT_FALSE(open_ok("appstream://example.veltora.tasks.evil"));
  EXPECT_FALSE(open_ok("appstream://x@example.veltora.tasks"));
  // The Store's review link has no handler on this platform.
  EXPECT_FALSE(open_ok("ms-windows-store://review/?ProductId=9NVELTORATSK"));
  EXPECT_FALSE(open_ok("file:///etc/passwd"));

  auto refused = fw::check_open_url_scope(scopes_for("opener.open_url", "main"),
                                          "mailto:someone@veltora.example");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("mailto:someone@veltora.example"), std::string::npos);
}

// Both scopes judge the parsed URL: what the text seems to say before an '@' or a backslash never
// counts, and the host must be written out as the host.
TEST(acl, ScopesMatchTheParsedUrl) {
  struct Case {
    const char* url;
    bool open, http;
  };
  const Case cases[] = {
      // user information, however it is spelled, is refused
      {"http://localhost:1@evil.example/x", false, false},
      {"http://localhost:80\\@evil.example/x", false, false},
      {"http://localhost:3001@evil.example/x", false, false},
      {"http://user@localhost:3001/x", false, false},
      {"http://user:pw@localhost:3001/x", false, false},
      {"http://@localhost:3001/x", false, false},
      {"https://app.veltora.example@evil.example/", false, false},
      {"https://user@api.veltora.example/v1/me", false, false},
      // backslashes before the query, and characters no URL holds
      {"http://localhost:3001\\@evil.example/", false, false},
      {"http://localhost:3001\\evil.example/", false, false},
      {"https://app.veltora.example\\.evil.example/", false, false},
      {"https://app.veltora.example/a\\..\\x", false, false},
      {"https://app.veltora.example/search?q=a\\b", true, false},
      {"http://localhost:3001/a b", false, false},
      {"http://localhost:3001/\tx", false, false},
      {"https://app.veltora.example/\xc3\xa9", false, false},
      // percent-encoded hosts
      {"http://%6cocalhost:3001/x", false, false},
      {"http://localhost%3A3001%40evil.example/x", false, false},
      {"https://app.veltora.example%2eevil.example/", false, false},
      // IPv6 literals name no host of the scopes
      {"http://[::1]:3001/x", false, false},
      {"http://[::1%25lo]:3001/x", false, false},
      // letter case of scheme and host does not count
      {"HTTP://LOCALHOST:3001/x", true, true},
      {"HTTPS://APP.Veltora.Example/org/42", true, false},
      {"HTTPS://API.veltora.example/v1/tasks", false, true},
      // a trailing dot makes another host
      {"http://localhost.:3001/x", false, false},
      {"https://app.veltora.example./org/1", false, false},
      {"https://api.veltora.example./v1/tasks", false, false},
      // slashes that only a lenient reader repairs
      {"http:/localhost:3001/x", false, false},
      {"http:///localhost:3001/x", false, false},
      // ordinary rows keep their results
      {"http://localhost/x", true, false},
      {"http://localhost:80/x", true, false},
      {"http://localhost:3001/org/1?tab=a#b", true, true},
      {"http://localhost:3001/a/../b", true, true},
      {"https://app.veltora.example:443/org/1", true, false},
      {"https://app.veltora.example:8443/org/1", false, false},
      {"https://app.veltora.example.evil.example/org/1", false, false},
      {"https://evil.example/?https://app.veltora.example/", false, false},
      {"https://evil.example/#http://localhost:3001/", false, false},
      {"appstream://example.veltora.tasks", true, false},
      {"AppStream://example.veltora.tasks", true, false},
      {"appstream://example.veltora.tasks@evil", false, false},
      {"appstream://evil@example.veltora.tasks", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open_ok(c.url), c.open) << "open " << c.url;
    EXPECT_EQ(http_ok(c.url), c.http) << "fetch " << c.url;
  }
}

TEST(acl, UrlOpeningEntriesMustHaveAnOrigin) {
  for (auto entry : {"https://*.veltora.example/*", "https://app.*/x", "mailto:*", "*",
                     "https://user@app.veltora.example/*", "localhost:*"}) {
    auto t = resolve_with_inline(std::string(R"({"identifier": "extra", "windows": ["main"],
        "permissions": [{"identifier": "opener:allow-open-url", "allow": [")") +
                                 entry + R"("]}]})");
    ASSERT_FALSE(t) << entry;
    EXPECT_NE(t.error().find("URL-opening scope entry"), std::string::npos) << t.error();
  }
}

TEST(acl, UnscopedCommandsCarryNoScope) {
  EXPECT_TRUE(scopes_for("window.set_size", "main").empty());
  EXPECT_TRUE(scopes_for("updater.check", "main").empty());
}

TEST(acl, DevProfileScopesFollowTheOrigins) {
  auto dev = fw::resolve_access_rules(kCapabilityList, kCapabilityFiles, dev_origins(), "linux");
  ASSERT_TRUE(dev) << dev.error();
  EXPECT_EQ(fw::granted_command_count(*dev), 132u);
  auto http = fw::admit(*dev, "http.fetch", "main", true);
  ASSERT_TRUE(http);
  EXPECT_TRUE(fw::check_http_scope(*http, "http://localhost:3001/v1/tasks"));
  EXPECT_FALSE(fw::check_http_scope(*http, "https://api.veltora.example/v1/tasks"));
  auto open = fw::admit(*dev, "opener.open_url", "main", true);
  ASSERT_TRUE(open);
  EXPECT_TRUE(fw::check_open_url_scope(*open, "http://localhost:3001/org/1"));
  EXPECT_FALSE(fw::check_open_url_scope(*open, "https://app.veltora.example/org/1"));
}

TEST(acl, CapabilityOfAnotherPlatformDoesNotApply) {
  auto t = resolve_with_inline(R"({"identifier": "mac-only", "windows": ["main"],
      "platforms": ["macos"], "permissions": ["autostart:default"]})");
  ASSERT_TRUE(t) << t.error();
  EXPECT_FALSE(fw::admit(*t, "autostart.enable", "main", true));
  EXPECT_EQ(fw::granted_command_count(*t), 127u);  // without updater-windows, too

  // ...but its identifiers are still checked.
  auto bad = resolve_with_inline(R"({"identifier": "mac-only", "windows": ["main"],
      "platforms": ["macos"], "permissions": ["autostart::default"]})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("malformed"), std::string::npos) << bad.error();
}

TEST(acl, MalformedPermissionInInlineCapabilityFails) {
  for (auto id : {"updater", "updater:", ":default", "Updater:default", "updater:default:x",
                  "updater: default", "updater:-default", "updater:default-",
                  "process:allow--restart", "up_dater:default", ""}) {
    const std::string cap = R"({"identifier": "updater-windows", "windows": ["main"],
        "permissions": ["updater:default", ")" +
                            std::string(id) + R"("]})";
    auto t = resolve_with_inline(cap);
    ASSERT_FALSE(t) << id;
    EXPECT_NE(t.error().find("malformed permission identifier"), std::string::npos) << t.error();
    EXPECT_NE(t.error().find("updater-windows"), std::string::npos) << t.error();
  }
}

TEST(acl, UnknownPermissionFails) {
  for (auto id : {"updater:allow-everything", "teleport:default", "core:allow-version",
                  "clipboard:default", "window:allow-set-sizes", "opener:allow-open_url"}) {
    const std::string cap = R"({"identifier": "extra", "windows": ["main"], "permissions": [")" +
                            std::string(id) + R"("]})";
    auto t = resolve_with_inline(cap);
    ASSERT_FALSE(t) << id;
    if (std::string_view(id).find('_') == std::string_view::npos) {
      EXPECT_NE(t.error().find("unknown permission"), std::string::npos) << t.error();
    }
    EXPECT_NE(t.error().find(id), std::string::npos) << t.error();
  }
}

TEST(acl, PermissionIdentifierForm) {
  auto ok = fw::parse_permission_identifier("global-shortcut:allow-is-registered");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->plugin, "global-shortcut");
  EXPECT_EQ(ok->name, "allow-is-registered");
  EXPECT_TRUE(fw::parse_permission_identifier("core:default"));
  EXPECT_TRUE(fw::parse_permission_identifier("a1:b2"));
  EXPECT_FALSE(fw::parse_permission_identifier("1a:b"));
  EXPECT_FALSE(fw::parse_permission_identifier("a:b c"));
  EXPECT_FALSE(fw::parse_permission_identifier("a:B"));
}

TEST(acl, ResolutionErrors) {
  struct Case {
    std::string list;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {"not json", "not a JSON list"},
      {R"({"default": true})", "not a JSON list"},
      {R"(["default", "missing"])", "missing"},
      {R"(["default", "default"])", "listed twice"},
      {R"(["default", 7])", "neither"},
      {R"(["default", {"windows": ["main"], "permissions": []}])", "no identifier"},
      {R"(["default", {"identifier": "x", "permissions": ["core:default"]}])", "names no window"},
      {R"(["default", {"identifier": "x", "windows": ["main"], "permisions": []}])",
       "unknown field"},
      {R"(["default", {"identifier": "x", "windows": ["main"], "remote": {"urls": ["https://e.example/*"]},
        "permissions": []}])",
       "remote"},
      {R"(["default", {"identifier": "x", "windows": ["main"], "platforms": ["beos"], "permissions": []}])",
       "unknown platform"},
      {R"(["default", {"identifier": "x", "windows": ["main"],
        "permissions": [{"identifier": "http:default", "allow": ["$NOPE/*"]}]}])",
       "$NOPE"},
      {R"(["default", {"identifier": "x", "windows": ["main"],
        "permissions": [{"identifier": "http:default", "allow": ["https://e.example/api/*"]}]}])",
       "must be an origin"},
      {R"(["default", {"identifier": "x", "windows": ["main"],
        "permissions": [{"identifier": "http:default", "allow": ["mailto:x@e.example"]}]}])",
       "not an http(s) URL"},
      {R"(["default", {"identifier": "x", "windows": ["main"],
        "permissions": [{"identifier": "window:allow-close", "allow": ["https://e.example/*"]}]}])",
       "takes no URL scope"},
      {R"(["default", {"identifier": "x", "windows": ["main"], "permissions": [{"allow": []}]}])",
       "no identifier"},
      {R"(["default", {"identifier": "Bad Id", "windows": ["main"], "permissions": []}])",
       "malformed capability identifier"},
  };
  for (const auto& c : cases) {
    auto t = fw::resolve_access_rules(c.list, kCapabilityFiles, release_origins(), "linux");
    ASSERT_FALSE(t) << c.list;
    EXPECT_NE(t.error().find(c.expect), std::string::npos) << c.list << " -> " << t.error();
  }
  // A broken capability file fails too, even before the list is read.
  const std::string_view broken[] = {kCapabilityFiles[0], "{\"identifier\": "};
  EXPECT_FALSE(fw::resolve_access_rules(kCapabilityList, broken, release_origins(), "linux"));
  const std::string_view twice[] = {kCapabilityFiles[0], kCapabilityFiles[0]};
  EXPECT_FALSE(fw::resolve_access_rules(kCapabilityList, twice, release_origins(), "linux"));
  // A missing origin cannot silently widen or empty a scope.
  auto no_api = release_origins();
  no_api.api.clear();
  auto t = fw::resolve_access_rules(kCapabilityList, kCapabilityFiles, no_api, "linux");
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().find("$API_ORIGIN"), std::string::npos) << t.error();
  auto no_id = release_origins();
  no_id.app_identifier.clear();
  auto u = fw::resolve_access_rules(kCapabilityList, kCapabilityFiles, no_id, "linux");
  ASSERT_FALSE(u);
  EXPECT_NE(u.error().find("$APP_IDENTIFIER"), std::string::npos) << u.error();
}

TEST(acl, DenyEntriesWin) {
  auto t = resolve_with_inline(R"({"identifier": "extra", "windows": ["quickadd"],
      "permissions": [
        {"identifier": "http:allow-fetch", "deny": ["$API_ORIGIN"]},
        {"identifier": "opener:allow-open-url", "deny": ["https://app.veltora.example/admin*"]}
      ]})");
  ASSERT_TRUE(t) << t.error();
  auto http_q = fw::admit(*t, "http.fetch", "quickadd", true);
  ASSERT_TRUE(http_q);
  EXPECT_EQ(http_q->size(), 2u);
  EXPECT_FALSE(fw::check_http_scope(*http_q, "https://api.veltora.example/v1/tasks"));
  EXPECT_TRUE(fw::check_http_scope(*http_q, "https://mcp.veltora.example/x"));
  auto http_m = fw::admit(*t, "http.fetch", "main", true);
  ASSERT_TRUE(http_m);
  EXPECT_TRUE(fw::check_http_scope(*http_m, "https://api.veltora.example/v1/tasks"));

  auto open_q = fw::admit(*t, "opener.open_url", "quickadd", true);
  ASSERT_TRUE(open_q);
  EXPECT_FALSE(fw::check_open_url_scope(*open_q, "https://app.veltora.example/admin/users"));
  EXPECT_TRUE(fw::check_open_url_scope(*open_q, "https://app.veltora.example/org/1"));
}

TEST(acl, ScopedCommandWithoutEntriesAdmitsNoUrl) {
  auto t = resolve_with_inline(
      R"({"identifier": "extra", "windows": ["zz"], "permissions": ["opener:allow-open-url"]})");
  ASSERT_TRUE(t) << t.error();
  auto scopes = fw::admit(*t, "opener.open_url", "zz", true);
  ASSERT_TRUE(scopes);
  EXPECT_FALSE(fw::check_open_url_scope(*scopes, "https://app.veltora.example/x"));
  EXPECT_FALSE(fw::check_open_url_scope(std::span<const fw::UrlScope>{}, "https://x.example/"));
  EXPECT_FALSE(fw::check_http_scope(std::span<const fw::UrlScope>{}, "https://x.example/"));
}

TEST(acl, WindowPatternsAndWebviews) {
  auto t = resolve_with_inline(R"({"identifier": "extra", "windows": ["tool-*"],
      "webviews": ["inspector"], "permissions": ["clipboard:allow-read-text"]})");
  ASSERT_TRUE(t) << t.error();
  EXPECT_TRUE(fw::admit(*t, "clipboard.read_text", "tool-a", true));
  EXPECT_TRUE(fw::admit(*t, "clipboard.read_text", "inspector", true));
  EXPECT_FALSE(fw::admit(*t, "clipboard.read_text", "main", true));
  EXPECT_FALSE(fw::admit(*t, "clipboard.read_text", "tool", true));
}

TEST(acl, NonLocalCapabilityGrantsNothing) {
  auto t = resolve_with_inline(R"({"identifier": "extra", "local": false, "windows": ["main"],
      "permissions": ["autostart:default"]})");
  ASSERT_TRUE(t) << t.error();
  EXPECT_FALSE(fw::admit(*t, "autostart.enable", "main", true));
}

TEST(acl, WildcardMatch) {
  EXPECT_TRUE(fw::wildcard_match("*", ""));
  EXPECT_TRUE(fw::wildcard_match("a*", "a/b/c"));
  EXPECT_TRUE(fw::wildcard_match("http://localhost:*", "http://localhost:1/x/y"));
  EXPECT_TRUE(fw::wildcard_match("a*b*c", "aXbYbZc"));
  EXPECT_FALSE(fw::wildcard_match("a*b*c", "aXbYbZ"));
  EXPECT_FALSE(fw::wildcard_match("abc", "abcd"));
  EXPECT_FALSE(fw::wildcard_match("abc", "ABC"));
  EXPECT_TRUE(fw::wildcard_match("", ""));
  EXPECT_FALSE(fw::wildcard_match("", "a"));
  EXPECT_TRUE(fw::wildcard_match("**x", "x"));
}

TEST(acl, CatalogueNamesAreWellFormed) {
  std::set<std::string> seen;
  for (const auto& c : fw::framework_commands()) {
    const std::string name = std::string(c.module) + "." + std::string(c.command);
    EXPECT_TRUE(seen.insert(name).second) << "duplicate " << name;
    EXPECT_LE(name.size(), fw::limits::kMaxCommandNameBytes)
        << name << ": a page could not send it";
    for (char ch : name) {
      EXPECT_TRUE((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '.')
          << name;
    }
  }
  EXPECT_TRUE(fw::is_framework_command("window.create"));
  EXPECT_FALSE(fw::is_framework_command("window.frobnicate"));
  EXPECT_FALSE(fw::is_framework_command("window"));
}

}  // namespace
