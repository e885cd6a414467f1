/*
 * Decides which framework commands a window or web view may call and which URLs those calls may
 * reach. resolve_access_rules reads the capability records, expands their permissions through the
 * built-in command catalogue and files one rule per granted command under its "module.command"
 * name. At call time admit picks the rules that fit the caller's label and returns their URL
 * scopes, which check_http_scope or check_open_url_scope then tests against the URL. Access has to
 * be granted: a command without a fitting rule is refused, and so is a URL that no allow entry
 * covers. The module and command tables are built on first use and stay unchanged, which lets
 * other code hold pointers into them.
 */
#include "framework/acl.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

namespace fw {
namespace {

using nlohmann::json;

// ---- the command catalogue ------------------------------------------------------------------

struct ModuleSpec {
  // Module names use '_' where permission identifiers use '-', so the plugin "deep-link" refers to
  // the module "deep_link".
  std::string_view module;
  std::vector<std::string_view> defaults;  // commands in the plugin's "default" set
  std::vector<std::string_view> others;    // commands only their own allow-permission grants
  ScopeKind scope_kind = ScopeKind::kNone;
  // Names listed here must also appear in `defaults` or `others`, because catalogue() only looks
  // them up while it walks those two lists.
  std::vector<std::string_view> scoped;  // commands that take a URL scope of scope_kind
};

// The core modules, whose default sets make up "core:default".
constexpr std::string_view kCoreModules[] = {"app",   "event", "window",    "webview", "path",
                                             "image", "menu",  "resources", "tray"};

// The source table for catalogue(). Moving a name from `others` to `defaults` widens each
// capability that already holds the module's default permission, and for a core module also those
// that hold "core:default". A command in `defaults` can still be granted alone through its own
// allow-permission.
const std::vector<ModuleSpec>& module_specs() {
  static const std::vector<ModuleSpec> specs = {
      {"app",
       {"version", "name", "framework_version", "identifier", "bundle_type",
        "supports_multiple_windows", "register_listener", "remove_listener"},
       {"show", "hide", "default_window_icon", "set_app_theme", "fetch_data_store_identifiers",
        "remove_data_store"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}, {}},
      {"window",
       {"get_all_windows",
        "scale_factor",
        "inner_position",
        "outer_position",
        "inner_size",
        "outer_size",
        "is_fullscreen",
        "is_minimized",
        "is_maximized",
        "is_focused",
        "is_decorated",
        "is_resizable",
        "is_maximizable",
        "is_minimizable",
        "is_closable",
        "is_visible",
        "is_enabled",
        "is_always_on_top",
        "title",
        "theme",
        "current_monitor",
        "primary_monitor",
        "monitor_from_point",
        "available_monitors",
        "cursor_position",
        "activity_name",
        "scene_identifier",
        "internal_toggle_maximize"},
       {"close",
        "hide",
        "show",
        "minimize",
        "unminimize",
        "toggle_maximize",
        "start_dragging",
        "set_focus",
        "set_size",
        "create",
        "destroy",
        "center",
        "maximize",
        "unmaximize",
        "set_title",
        "set_position",
        "set_min_size",
        "set_max_size",
        "set_size_constraints",
        "set_always_on_top",
        "set_always_on_bottom",
        "set_decorations",
        "set_shadow",
        "set_fullscreen",
        "set_resizable",
        "set_maximizable",
        "set_minimizable",
        "set_closable",
        "set_enabled",
        "set_focusable",
        "set_icon",
        "set_skip_taskbar",
        "set_theme",
        "set_content_protected",
        "set_visible_on_all_workspaces",
        "set_cursor_grab",
        "set_cursor_visible",
        "set_cursor_icon",
        "set_cursor_position",
        "set_ignore_cursor_events",
        "set_progress_bar",
        "set_badge_count",
        "set_effects",
        "set_background_color",
        "request_user_attention",
        "start_resize_dragging"}},
      {"webview",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
       {"create_webview", "create_webview_window", "set_webview_position", "set_webview_size",
        "set_webview_focus", "set_webview_zoom", "set_webview_background_color", "webview_close",
        "webview_hide", "webview_show", "reparent", "clear_all_browsing_data", "print"}},
      {"path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
        "is_absolute"},
       {}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}},
      {"menu",
       {"new",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove_at",
        "items",
        "get",
        "popup",
        "create_default",
        "set_as_app_menu",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_as_help_menu_for_nsapp",
        "text",
        "set_text",
        "is_enabled",
        "set_enabled",
        "set_accelerator",
        "is_checked",
        "set_checked",
        "set_icon"},
       {}},
      {"resources", {"close"}, {}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
        "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
        "set_show_menu_on_left_click"},
       {}},
      {"clipboard",
       {},
       {"write_text", "read_text", "write_html", "write_image", "read_image", "clear"}},
      {"global_shortcut",
       {},
       {"is_registered", "register", "register_all", "unregister", "unregister_all"}},
      {"http",
       {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body", "request",
        "request_cancel"},
       {},
       ScopeKind::kHttpOrigin,
       {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body", "request",
        "request_cancel"}},
      {"notification",
       {"is_permission_granted", "request_permission", "permission_state", "check_permissions",
        "notify", "show", "batch", "cancel", "get_pending", "get_active", "remove_active",
        "register_action_types", "register_listener", "list_channels", "create_channel",
        "delete_channel"},
       {}},
      {"opener",
       {},
       {"open_url", "open_path", "reveal_item_in_dir"},
       ScopeKind::kUrlPattern,
       {"open_url"}},
      {"process", {"restart", "exit"}, {}},
      {"updater", {"check", "download", "install", "download_and_install"}, {}},
      {"autostart", {"enable", "disable", "is_enabled"}, {}},
      {"deep_link", {"get_current"}, {"register", "unregister", "is_registered"}},
  };
  return specs;
}

// Flattens the module table into one record per command. expand_permission hands out pointers to
// these records, so the vector must not grow or be reordered once it is built.
const std::vector<FrameworkCommand>& catalogue() {
  static const std::vector<FrameworkCommand> commands = [] {
    std::vector<FrameworkCommand> out;
    for (const auto& spec : module_specs()) {
      auto add = [&](std::string_view name, bool in_default) {
        const bool scoped =
            std::find(spec.scoped.begin(), spec.scoped.end(), name) != spec.scoped.end();
        // The scope kind is set per command, not per module: in "opener", open_url gets
        // kUrlPattern, while open_path and reveal_item_in_dir get kNone.
        out.push_back({spec.module, name, scoped ? spec.scope_kind : ScopeKind::kNone, in_default});
      };
      for (auto name : spec.defaults) add(name, true);
      for (auto name : spec.others) add(name, false);
    }
    return out;
  }();
  return commands;
}

// Builds the key of the access table, such as "window.close". admit looks commands up by the same
// form, so both sides have to agree on it.
std::string full_name(const FrameworkCommand& c) {
  return std::string(c.module) + "." + std::string(c.command);
}

std::string dashes(std::string_view text, char from, char to) {
  std::string out(text);
  std::replace(out.begin(), out.end(), from, to);
  return out;
}

// "core" is accepted separately because it is a group of modules with no entry of its own in the
// module table.
bool plugin_exists(std::string_view plugin) {
  if (plugin == "core") return true;
  const auto module = dashes(plugin, '-', '_');
  const auto& specs = module_specs();
  return std::any_of(specs.begin(), specs.end(),
                     [&](const ModuleSpec& s) { return s.module == module; });
}

// Expands a permission into the commands it grants; fails for an unknown permission.
std::expected<std::vector<const FrameworkCommand*>, std::string> expand_permission(
    const PermissionId& id) {
  // Yields pointers into the static catalogue, which stay valid for the life of the program. Two
  // forms of name grant something: "default", and "allow-" followed by one command. For example,
  // "global-shortcut:allow-register-all" becomes the module "global_shortcut" and the command
  // "register_all".
  const std::string text = id.plugin + ":" + id.name;
  std::vector<const FrameworkCommand*> out;
  const auto& commands = catalogue();
  if (!plugin_exists(id.plugin)) {
    return std::unexpected("unknown permission " + text + " (no plugin " + id.plugin + ")");
  }
  if (id.name == "default") {
    std::vector<std::string> modules;
    // "core:default" gathers the default commands of all the core modules at once. Other plugins
    // contribute only their own module.
    if (id.plugin == "core") {
      modules.assign(std::begin(kCoreModules), std::end(kCoreModules));
    } else {
      modules.push_back(dashes(id.plugin, '-', '_'));
    }
    for (const auto& c : commands) {
      if (c.in_default && std::find(modules.begin(), modules.end(), c.module) != modules.end()) {
        out.push_back(&c);
      }
    }
  } else if (id.name.starts_with("allow-") && id.plugin != "core") {
    const auto module = dashes(id.plugin, '-', '_');
    // Skips the six characters of "allow-" and changes dashes to underscores, the spelling that
    // the catalogue uses.
    const auto command = dashes(std::string_view(id.name).substr(6), '-', '_');
    for (const auto& c : commands) {
      if (c.module == module && c.command == command) out.push_back(&c);
    }
  }
  // An empty result counts as an error, so a permission that would grant nothing is reported. This
  // covers misspelt commands, single commands asked of "core", and the default permission of a
  // module without default commands, such as "clipboard:default".
  if (out.empty()) return std::unexpected("unknown permission " + text);
  return out;
}

// ---- URLs -----------------------------------------------------------------------------------

struct CurlUrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};

// Changes ASCII letters only and does not depend on the locale, so hosts and schemes compare the
// same way on every system.
std::string lower(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

// Copies one part out of the handle. libcurl allocates the text it returns, so it has to be
// released with curl_free after the copy. A part the URL does not have comes back as an error code
// and becomes nullopt.
std::optional<std::string> url_part(CURLU* h, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(h, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

// A URL as the scopes see it: parsed by libcurl (the parser the HTTP engine fetches with), scheme
// and host in lower case, the port with the scheme's default applied ("" for a scheme without
// one) and the path with its dot segments removed. `path` is "" when the text has no path, so
// "https://host" stays apart from "https://host/".
struct ScopeUrl {
  std::string scheme, host, port, path;
  std::optional<std::string> query, fragment;
  // Everything after the port, as URL-opening patterns see it.
  std::string rest() const {
    std::string out = path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
  }
};

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower(std::string(a)) == lower(std::string(b));
}

// Parses `text` for a scope check. Refused (nullopt): anything that is not a plain ASCII URL
// (controls, spaces, non-ASCII), a backslash before the query (browsers read it as a slash,
// libcurl does not), user information (even empty), no host, and a host that the text does not
// spell literally right after "scheme://" (percent-encoded hosts, IPv6 zone ids, missing or extra
// slashes): what is matched must be what every later reader of the text will see.
std::optional<ScopeUrl> parse_scope_url(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    // Bytes above 127 are refused whether char is signed or not: as negative values they fall
    // below ' ', and as positive ones they lie above '~'.
    if (c <= ' ' || c > '~') return std::nullopt;
  }
  // Only the text before the first '?' or '#' is searched, so a backslash inside a query or
  // fragment does not cause a refusal.
  if (text.substr(0, text.find_first_of("?#")).find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  std::unique_ptr<CURLU, CurlUrlDeleter> h(curl_url());
  if (!h) return std::nullopt;
  const std::string owned(text);
  // The flag lets libcurl parse schemes it cannot fetch itself, which URL-opening patterns may
  // use. Whether the scheme is http or https is tested separately by the callers that need it.
  if (curl_url_set(h.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  if (url_part(h.get(), CURLUPART_USER) || url_part(h.get(), CURLUPART_PASSWORD) ||
      url_part(h.get(), CURLUPART_OPTIONS)) {
    return std::nullopt;
  }
  auto scheme = url_part(h.get(), CURLUPART_SCHEME);
  auto host = url_part(h.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;

  // The text must read "scheme://host" before anything else.
  const std::size_t host_at = scheme->size() + 3;
  if (text.size() < host_at + host->size() ||
      !iequals_ascii(text.substr(0, scheme->size()), *scheme) ||
      text.substr(scheme->size(), 3) != "://" || text.substr(host_at, host->size()) != *host) {
    return std::nullopt;
  }
  // Past the host and an optional ":port" (which libcurl has checked), a path begins with '/'.
  std::size_t after = host_at + host->size();
  if (after < text.size() && text[after] == ':') {
    ++after;
    while (after < text.size() && text[after] >= '0' && text[after] <= '9') ++after;
  }
  // This has to come from the text, because libcurl reports the path "/" even for a URL that has
  // none.
  const bool has_path = after < text.size() && text[after] == '/';

  ScopeUrl u;
  u.scheme = lower(*scheme);
  u.host = lower(*host);
  u.port = url_part(h.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  u.path = has_path ? url_part(h.get(), CURLUPART_PATH).value_or("/") : "";
  u.query = url_part(h.get(), CURLUPART_QUERY);
  u.fragment = url_part(h.get(), CURLUPART_FRAGMENT);
  return u;
}

bool is_http(const ScopeUrl& u) { return u.scheme == "http" || u.scheme == "https"; }

// Compares the port as text, which relies on both sides having come from parse_scope_url with the
// default filled in. Path, query and fragment play no part.
bool same_origin(const ScopeUrl& a, const ScopeUrl& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// A URL-opening pattern: an exact scheme and host, a port (or ":*" for any port and, when nothing
// follows, any path), and a wildcard over what follows the port ('*' any run of characters).
struct UrlPattern {
  ScopeUrl origin;
  bool any_port = false;
  std::string rest;
};

std::optional<UrlPattern> parse_url_pattern(std::string_view pattern) {
  const auto sep = pattern.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  // The authority ends at the first '/', '?' or '#'. Without any of them find_first_of returns
  // npos, and min turns that into the end of the pattern.
  const auto authority_end = std::min(pattern.find_first_of("/?#", sep + 3), pattern.size());
  std::string_view authority = pattern.substr(sep + 3, authority_end - sep - 3);
  UrlPattern p;
  // The ":*" is removed before parsing because libcurl accepts only a number as a port.
  if (authority.ends_with(":*")) {
    p.any_port = true;
    authority.remove_suffix(2);
  }
  // After the port wildcard is gone, a remaining '*' would stand in the host. Hosts are exact, so
  // the pattern is refused.
  if (authority.find('*') != std::string_view::npos) return std::nullopt;
  auto origin = parse_scope_url(std::string(pattern.substr(0, sep + 3)) + std::string(authority));
  if (!origin) return std::nullopt;
  p.origin = std::move(*origin);
  p.rest = std::string(pattern.substr(authority_end));
  if (p.any_port && p.rest.empty()) p.rest = "*";
  return p;
}

bool pattern_matches(const UrlPattern& p, const ScopeUrl& u) {
  return u.scheme == p.origin.scheme && u.host == p.origin.host &&
         (p.any_port || u.port == p.origin.port) && wildcard_match(p.rest, u.rest());
}

// ---- capability records ---------------------------------------------------------------------

bool valid_capability_identifier(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

constexpr std::string_view kPlatforms[] = {"linux", "windows", "macos", "android", "ios"};

// One capability as read, before its permissions are expanded. `permissions` stays JSON null when
// the record has no such field, and looping over null visits nothing, so the capability then
// grants nothing. `windows` and `webviews` hold label patterns, of which at least one must be
// present.
struct Capability {
  std::string identifier;
  bool local = true;
  std::vector<std::string> windows, webviews, platforms;
  bool all_platforms = true;
  json permissions;
};

std::expected<std::vector<std::string>, std::string> string_list(const json& value,
                                                                 std::string_view what) {
  if (!value.is_array()) return std::unexpected(std::string(what) + " must be a list of texts");
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) return std::unexpected(std::string(what) + " must be a list of texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Keys that carry notes or editor hints are passed over. Other unknown keys are errors, so a
// misspelt field cannot go unnoticed.
bool ignorable_key(std::string_view key) { return key == "$schema" || key.starts_with("//"); }

// Checks the shape of a record and copies its fields. The contents of `permissions` are left for
// add_capability, which has the catalogue and the configured origins at hand.
std::expected<Capability, std::string> read_capability(const json& record) {
  if (!record.is_object()) return std::unexpected(std::string("a capability must be an object"));
  Capability cap;
  // The identifier is read ahead of the other fields so that each later message can say which
  // capability is meant.
  auto id = record.find("identifier");
  if (id == record.end() || !id->is_string()) {
    return std::unexpected(std::string("a capability has no identifier"));
  }
  cap.identifier = id->get<std::string>();
  if (!valid_capability_identifier(cap.identifier)) {
    return std::unexpected("malformed capability identifier \"" + cap.identifier + "\"");
  }
  auto fail = [&](const std::string& why) {
    return std::unexpected("capability " + cap.identifier + ": " + why);
  };

  for (auto it = record.begin(); it != record.end(); ++it) {
    const std::string& key = it.key();
    const json& value = it.value();
    if (key == "identifier" || ignorable_key(key)) continue;
    if (key == "description") {
      if (!value.is_string()) return fail("description must be a text");
    } else if (key == "local") {
      if (!value.is_boolean()) return fail("local must be true or false");
      cap.local = value.get<bool>();
    } else if (key == "windows" || key == "webviews") {
      auto list = string_list(value, key);
      if (!list) return fail(list.error());
      (key == "windows" ? cap.windows : cap.webviews) = std::move(*list);
    } else if (key == "remote") {
      if (!value.is_object()) return fail("remote must be an object");
      for (auto r = value.begin(); r != value.end(); ++r) {
        if (r.key() != "urls") return fail("unknown field remote." + r.key());
        auto urls = string_list(r.value(), "remote.urls");
        if (!urls) return fail(urls.error());
        // Pages of other origins never reach the shell's commands.
        if (!urls->empty()) return fail("remote URLs cannot be granted commands");
      }
    } else if (key == "platforms") {
      auto list = string_list(value, key);
      if (!list) return fail(list.error());
      for (const auto& p : *list) {
        if (std::find(std::begin(kPlatforms), std::end(kPlatforms), p) == std::end(kPlatforms)) {
          return fail("unknown platform \"" + p + "\"");
        }
      }
      cap.platforms = std::move(*list);
      // Set as soon as the field appears, so an empty "platforms" list means no platform, while
      // leaving the field out means every platform.
      cap.all_platforms = false;
    } else if (key == "permissions") {
      if (!value.is_array()) return fail("permissions must be a list");
      cap.permissions = value;
    } else {
      return fail("unknown field \"" + key + "\"");
    }
  }
  // Without a label pattern the rules could never fit a caller, so such a record is reported
  // instead of being kept without effect.
  if (cap.windows.empty() && cap.webviews.empty()) {
    return fail("names no window or web view");
  }
  return cap;
}

// Replaces $NAME placeholders with configured origins (and the application identifier).
std::expected<std::string, std::string> substitute(std::string_view entry,
                                                   const ScopeOrigins& origins) {
  std::string out;
  for (std::size_t i = 0; i < entry.size();) {
    if (entry[i] != '$') {
      out.push_back(entry[i++]);
      continue;
    }
    std::size_t end = i + 1;
    // A name runs over capital letters and '_' for as long as it can, so "$API_ORIGIN/v1" reads
    // API_ORIGIN, but "$API_ORIGIN_X" is looked up as a whole and refused as unknown.
    while (end < entry.size() && ((entry[end] >= 'A' && entry[end] <= 'Z') || entry[end] == '_')) {
      ++end;
    }
    const auto name = entry.substr(i + 1, end - i - 1);
    // A '$' with no capital letter or '_' after it is ordinary text and is copied.
    if (name.empty()) {
      out.push_back(entry[i++]);
      continue;
    }
    const std::string* value = nullptr;
    if (name == "API_ORIGIN") value = &origins.api;
    if (name == "MCP_ORIGIN") value = &origins.mcp;
    if (name == "WEB_APP_ORIGIN") value = &origins.web_app;
    if (name == "ROOT_DOMAIN") value = &origins.root_domain;
    if (name == "DEV_BACKEND") value = &origins.dev_backend;
    if (name == "APP_IDENTIFIER") value = &origins.app_identifier;
    if (value == nullptr) return std::unexpected("unknown placeholder $" + std::string(name));
    if (value->empty())
      return std::unexpected("placeholder $" + std::string(name) + " has no value");
    std::string_view v = *value;
    if (v.ends_with('/')) v.remove_suffix(1);
    out.append(v);
    // Continues after the placeholder. The inserted value is not scanned again, so a '$' inside it
    // stays as it is.
    i = end;
  }
  return out;
}

// Checks an entry with the same parsers that the URL checks use later, so an entry that could
// never match is refused while the rules are built.
std::expected<void, std::string> validate_entry(ScopeKind kind, const std::string& entry) {
  if (entry.empty()) return std::unexpected(std::string("empty scope entry"));
  if (kind == ScopeKind::kHttpOrigin) {
    auto origin = parse_scope_url(entry);
    if (!origin || !is_http(*origin)) {
      return std::unexpected("HTTP scope entry " + entry + " is not an http(s) URL");
    }
    if ((origin->path != "" && origin->path != "/" && origin->path != "/*") || origin->query ||
        origin->fragment) {
      return std::unexpected("HTTP scope entry " + entry +
                             " must be an origin, optionally followed by \"/*\"");
    }
  } else if (kind == ScopeKind::kUrlPattern) {
    if (!parse_url_pattern(entry)) {
      return std::unexpected("URL-opening scope entry " + entry +
                             " must be scheme://host[:port or :*] followed by a path pattern");
    }
  }
  return {};
}

std::expected<std::vector<std::string>, std::string> scope_entries(const json& value,
                                                                   std::string_view what,
                                                                   ScopeKind kind,
                                                                   const ScopeOrigins& origins) {
  auto list = string_list(value, what);
  if (!list) return std::unexpected(list.error());
  std::vector<std::string> out;
  for (const auto& raw : *list) {
    // Placeholders are replaced before validation, so what is checked is the final text that URLs
    // will be compared with.
    auto entry = substitute(raw, origins);
    if (!entry)
      return std::unexpected(std::string(what) + " entry \"" + raw + "\": " + entry.error());
    if (auto ok = validate_entry(kind, *entry); !ok) return std::unexpected(ok.error());
    out.push_back(std::move(*entry));
  }
  return out;
}

// Adds the rules of one capability to the table (or only checks it, when `table` is null: a
// capability of another platform is still checked, so a typo never waits for that platform).
std::expected<void, std::string> add_capability(const Capability& cap, const ScopeOrigins& origins,
                                                AccessTable* table) {
  auto fail = [&](const std::string& why) {
    return std::unexpected("capability " + cap.identifier + ": " + why);
  };
  for (const auto& perm : cap.permissions) {
    std::string identifier;
    const json* allow = nullptr;
    const json* deny = nullptr;
    // A permission is either a bare identifier or an object that adds "allow" and "deny" lists to
    // one. The lists are only noted here, because their entries cannot be read until the
    // permission has been expanded and its scope kind is known.
    if (perm.is_string()) {
      identifier = perm.get<std::string>();
    } else if (perm.is_object()) {
      for (auto it = perm.begin(); it != perm.end(); ++it) {
        if (it.key() == "identifier" && it.value().is_string()) {
          identifier = it.value().get<std::string>();
        } else if (it.key() == "allow") {
          allow = &it.value();
        } else if (it.key() == "deny") {
          deny = &it.value();
        } else if (!ignorable_key(it.key())) {
          return fail("unknown field \"" + it.key() + "\" in a permission entry");
        }
      }
      if (identifier.empty()) return fail("a permission entry has no identifier");
    } else {
      return fail("a permission entry must be an identifier or an object");
    }

    auto id = parse_permission_identifier(identifier);
    if (!id) return fail(id.error());
    auto commands = expand_permission(*id);
    if (!commands) return fail(commands.error());

    ScopeKind kind = ScopeKind::kNone;
    // One kind is enough for the whole permission: a module has a single scope kind, and none of
    // the core modules that "core:default" joins has scoped commands.
    for (const auto* c : *commands) {
      if (c->scope != ScopeKind::kNone) kind = c->scope;
    }
    UrlScope scope;
    if (allow != nullptr || deny != nullptr) {
      // URL lists on a permission without scoped commands would have no effect, so they are
      // refused. "opener:allow-open-url" may carry them, "opener:allow-open-path" may not.
      if (kind == ScopeKind::kNone) return fail("permission " + identifier + " takes no URL scope");
      if (allow != nullptr) {
        auto entries = scope_entries(*allow, "allow", kind, origins);
        if (!entries) return fail(identifier + ": " + entries.error());
        scope.allow = std::move(*entries);
      }
      if (deny != nullptr) {
        auto entries = scope_entries(*deny, "deny", kind, origins);
        if (!entries) return fail(identifier + ": " + entries.error());
        scope.deny = std::move(*entries);
      }
    }

    // Stands after all the checks, so a capability that adds no rules here still has its
    // permissions and entries verified.
    if (table == nullptr || !cap.local) continue;
    for (const auto* c : *commands) {
      AccessRule rule;
      rule.capability = cap.identifier;
      rule.windows = cap.windows;
      rule.webviews = cap.webviews;
      // A scoped command granted without entries gets an empty scope, which admits no URL.
      if (c->scope != ScopeKind::kNone) rule.scope = scope;
      // Rules for the same command pile up instead of replacing each other, so several
      // capabilities can grant it to different windows or with different scopes.
      table->commands[full_name(*c)].push_back(std::move(rule));
    }
  }
  return {};
}

// An empty pattern list matches no label, so a capability that names only windows grants nothing
// through its web view list.
bool name_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return wildcard_match(p, label); });
}

}  // namespace

std::span<const FrameworkCommand> framework_commands() { return catalogue(); }

// Splits at the first '.', so "window.close" is looked up as the module "window" and the command
// "close". It tells only whether the command exists, not whether anyone may call it.
bool is_framework_command(std::string_view full) {
  const auto dot = full.find('.');
  if (dot == std::string_view::npos) return false;
  const auto module = full.substr(0, dot);
  const auto command = full.substr(dot + 1);
  const auto& commands = catalogue();
  return std::any_of(commands.begin(), commands.end(), [&](const FrameworkCommand& c) {
    return c.module == module && c.command == command;
  });
}

std::expected<PermissionId, std::string> parse_permission_identifier(std::string_view text) {
  auto malformed = [&] {
    return std::unexpected("malformed permission identifier \"" + std::string(text) +
                           "\" (expected <plugin>:<permission> in lower-case letters, digits "
                           "and '-')");
  };
  // A part starts with a letter, does not end with '-' and has no two dashes in a row. Underscores
  // are refused too, which leaves one spelling per permission: "deep-link", never "deep_link".
  auto valid_part = [](std::string_view part) {
    if (part.empty() || !(part.front() >= 'a' && part.front() <= 'z') || part.back() == '-') {
      return false;
    }
    char prev = 0;
    for (char c : part) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok || (c == '-' && prev == '-')) return false;
      prev = c;
    }
    return true;
  };
  // Splits at the first colon. A second one would land in the name, where valid_part refuses it.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return malformed();
  const auto plugin = text.substr(0, colon);
  const auto name = text.substr(colon + 1);
  if (!valid_part(plugin) || !valid_part(name)) return malformed();
  return PermissionId{std::string(plugin), std::string(name)};
}

// Works in two passes: it reads the capability files into a map by identifier, then walks the list
// and adds rules for what the list names. A file that is not listed is checked for its shape but
// grants nothing, and its permissions are not expanded. The first error ends the work, and no
// partial table is returned.
std::expected<AccessTable, std::string> resolve_access_rules(
    std::string_view capability_list_json, std::span<const std::string_view> capability_files,
    const ScopeOrigins& origins, std::string_view platform) {
  if (std::find(std::begin(kPlatforms), std::end(kPlatforms), platform) == std::end(kPlatforms)) {
    return std::unexpected("unknown platform \"" + std::string(platform) + "\"");
  }

  // The files, by identifier.
  std::map<std::string, Capability, std::less<>> files;
  for (std::size_t i = 0; i < capability_files.size(); ++i) {
    // Blank files are skipped but still counted, so the number in a message is the file's position
    // in the input, starting at 1.
    if (capability_files[i].find_first_not_of(" \t\r\n") == std::string_view::npos) continue;
    // With exceptions turned off, a syntax error gives a discarded value, which is tested next.
    // The capability list is parsed the same way.
    const json record = json::parse(capability_files[i], nullptr, false);
    if (record.is_discarded()) {
      return std::unexpected("capability file " + std::to_string(i + 1) + " is not valid JSON");
    }
    auto cap = read_capability(record);
    if (!cap)
      return std::unexpected("capability file " + std::to_string(i + 1) + ": " + cap.error());
    // The identifier is copied first because the capability is moved into the map, while the name
    // is still needed for the message.
    const std::string name = cap->identifier;
    if (!files.emplace(name, std::move(*cap)).second) {
      return std::unexpected("capability " + name + " is defined by two files");
    }
  }

  const json list = json::parse(capability_list_json, nullptr, false);
  if (list.is_discarded() || !list.is_array()) {
    return std::unexpected(std::string("the capability list is not a JSON list"));
  }

  AccessTable table;
  std::set<std::string> seen;
  // An entry is either the identifier of a file or a complete capability written in place. Both
  // take the same path from here on.
  for (const auto& entry : list) {
    Capability cap;
    if (entry.is_string()) {
      auto found = files.find(entry.get<std::string>());
      if (found == files.end()) {
        return std::unexpected("the capability list names " + entry.get<std::string>() +
                               ", which no capability file defines");
      }
      cap = found->second;
    } else if (entry.is_object()) {
      auto inline_cap = read_capability(entry);
      if (!inline_cap) return std::unexpected(inline_cap.error());
      cap = std::move(*inline_cap);
    } else {
      return std::unexpected(
          std::string("the capability list holds something that is neither an identifier nor a "
                      "capability"));
    }
    // Covers both kinds of entry, so an inline capability cannot reuse the identifier of one that
    // was already listed.
    if (!seen.insert(cap.identifier).second) {
      return std::unexpected("capability " + cap.identifier + " is listed twice");
    }
    const bool applies = cap.all_platforms || std::find(cap.platforms.begin(), cap.platforms.end(),
                                                        platform) != cap.platforms.end();
    // A null table means check only, which is how a capability for another platform is handled.
    if (auto ok = add_capability(cap, origins, applies ? &table : nullptr); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return table;
}

// Returns the scopes of all the rules that fit, for the caller to pass on to the URL check.
// Success with an empty list means that the command is admitted and takes no URL scope, so it must
// not be read as a refusal.
std::expected<std::vector<UrlScope>, std::string> admit(const AccessTable& table,
                                                        std::string_view command,
                                                        std::string_view window_label,
                                                        bool local_page) {
  if (!local_page) {
    return std::unexpected(std::string(command) + " not allowed on a page of another origin");
  }
  std::vector<UrlScope> scopes;
  bool admitted = false;
  if (auto it = table.commands.find(command); it != table.commands.end()) {
    for (const auto& rule : it->second) {
      // The same label is tried against both lists, and a match in either one is enough.
      if (!name_matches(rule.windows, window_label) && !name_matches(rule.webviews, window_label)) {
        continue;
      }
      admitted = true;
      if (rule.scope) scopes.push_back(*rule.scope);
    }
  }
  if (!admitted) {
    return std::unexpected(std::string(command) + " not allowed for window " +
                           std::string(window_label));
  }
  return scopes;
}

std::expected<void, std::string> check_http_scope(std::span<const UrlScope> scopes,
                                                  std::string_view url) {
  const auto refused = [&] {
    return std::unexpected("URL " + std::string(url) + " is not allowed by the HTTP scope");
  };
  const auto target = parse_scope_url(url);
  if (!target || !is_http(*target)) return refused();
  auto matches = [&](const std::string& entry) {
    const auto origin = parse_scope_url(entry);
    return origin && same_origin(*origin, *target);
  };
  bool allowed = false;
  for (const auto& scope : scopes) {
    // A deny entry wins over allow entries from any rule, whatever the order. That is why a match
    // in `allow` is only remembered, and the loop goes on through the remaining scopes.
    if (std::any_of(scope.deny.begin(), scope.deny.end(), matches)) return refused();
    if (std::any_of(scope.allow.begin(), scope.allow.end(), matches)) allowed = true;
  }
  if (!allowed) return refused();
  return {};
}

// Follows the same order of deny and allow as the HTTP check, but entries are patterns over port,
// path, query and fragment, and the scheme is not limited to http and https.
std::expected<void, std::string> check_open_url_scope(std::span<const UrlScope> scopes,
                                                      std::string_view url) {
  const auto refused = [&] {
    return std::unexpected("URL " + std::string(url) + " is not allowed to be opened");
  };
  const auto target = parse_scope_url(url);
  if (!target) return refused();
  auto matches = [&](const std::string& entry) {
    const auto pattern = parse_url_pattern(entry);
    return pattern && pattern_matches(*pattern, *target);
  };
  bool allowed = false;
  for (const auto& scope : scopes) {
    if (std::any_of(scope.deny.begin(), scope.deny.end(), matches)) return refused();
    if (std::any_of(scope.allow.begin(), scope.allow.end(), matches)) allowed = true;
  }
  if (!allowed) return refused();
  return {};
}

std::size_t granted_command_count(const AccessTable& table) {
  return static_cast<std::size_t>(
      std::count_if(table.commands.begin(), table.commands.end(),
                    [](const auto& entry) { return !entry.second.empty(); }));
}

// Matches the whole text, with '*' standing for any run of characters, including none. It first
// lets a star take nothing and lengthens that run by one character after each mismatch. An empty
// pattern fits only an empty text.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  // `star` is the place of the latest '*' and `mark` is where the text after its run begins. Going
  // back to the latest star is enough, because earlier stars have already matched the shortest run
  // that works.
  std::size_t star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Retries with a longer run. For "a*c" and "abcc", the star first takes nothing, then "b",
      // which matches the first 'c' but leaves one over, and then "bc", which fits to the end.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars may stand for nothing and were skipped above. Anything else left in the pattern
  // means the text ended too early.
  return p == pattern.size();
}

}  // namespace fw
