// Access rules for the framework's commands: the permission catalogue, capability records and
// their resolution into a table that the IPC layer consults on every invocation, plus the URL
// scopes of the HTTP and URL-opening commands. Portable and display-free.
//
// Command names are "<module>.<command>" ("window.set_size"). Permission identifiers are
// "<plugin>:<permission>" ("window:allow-set-size", "core:default"): every command has its own
// "allow-<command with '-' for '_'>" permission in its plugin, and a few named sets group them.
// Plugins are the module names with '-' for '_' ("global-shortcut"); "core" only has sets.
//
// Capability records are JSON objects:
//   {
//     "identifier": "default",                 required; [a-z0-9_-]+
//     "description": "...",                    optional, no effect
//     "local": true,                           optional (default true): covers local pages
//     "windows": ["main", "quickadd"],         window-label patterns ('*' matches any run)
//     "webviews": [],                          web-view-label patterns
//     "remote": {"urls": []},                  must stay empty: remote pages get nothing
//     "platforms": ["linux", "windows"],       optional (default all)
//     "permissions": [
//       "core:default",
//       {"identifier": "http:default", "allow": ["$API_ORIGIN/*"], "deny": []}
//     ]
//   }
// Scope entries may name configured origins: $API_ORIGIN, $MCP_ORIGIN, $WEB_APP_ORIGIN,
// $ROOT_DOMAIN, $DEV_BACKEND, and the application identifier: $APP_IDENTIFIER. HTTP scope entries
// are origins (a path of "/" or "/*" at most); URL-opening entries are "scheme://host[:port]"
// followed by a wildcard pattern over the rest (path, query, fragment); "scheme://host:*" stands
// for any port and any rest.
//
// Both scopes judge the parsed, normalised URL, never its text: scheme and host compare in lower
// case, the port with the scheme's default applied, the path with dot segments removed. A URL with
// user information, a backslash before its query, characters outside printable ASCII, or a host
// that is not written literally (percent-encoded, an IPv6 zone) is refused by both. A host with a
// trailing dot is a host of its own (browsers keep it a separate origin) and matches no entry
// without one.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// The service origins that scope entries may refer to, from the build profile, and the
// application identifier (the software centre's link to the program names it).
struct ScopeOrigins {
  std::string api, mcp, web_app, root_domain, dev_backend, app_identifier;
};

struct UrlScope {
  std::vector<std::string> allow, deny;
};

enum class ScopeKind { kNone, kHttpOrigin, kUrlPattern };

// One command the framework knows, granted or not.
struct FrameworkCommand {
  std::string_view module;   // "global_shortcut"
  std::string_view command;  // "is_registered"
  ScopeKind scope = ScopeKind::kNone;
  bool in_default = false;  // member of its plugin's "default" set
};

// Every framework command, by module; the names that plugins register and pages invoke.
std::span<const FrameworkCommand> framework_commands();
bool is_framework_command(std::string_view full_name);  // "window.set_size"

struct AccessRule {
  std::string capability;             // the record it came from, for diagnostics
  std::vector<std::string> windows;   // label patterns
  std::vector<std::string> webviews;  // label patterns
  std::optional<UrlScope> scope;      // present exactly for scoped commands
};

// The resolved table: every granted command with the rules that grant it. Rules only ever serve
// local pages; a command is admitted when any of its rules names the invoking window.
struct AccessTable {
  std::map<std::string, std::vector<AccessRule>, std::less<>> commands;
};

struct PermissionId {
  std::string plugin, name;
};
// Checks the form "<plugin>:<permission>", each part lower-case letters, digits and single '-'
// between them, starting with a letter.
std::expected<PermissionId, std::string> parse_permission_identifier(std::string_view text);

// Resolves the configuration's capability list (a JSON array of capability-file identifiers and
// inline records) against the capability files (one JSON record each; empty texts are skipped).
// Fails with a text on any malformed or unknown input; nothing partial is returned.
std::expected<AccessTable, std::string> resolve_access_rules(
    std::string_view capability_list_json, std::span<const std::string_view> capability_files,
    const ScopeOrigins& origins, std::string_view platform);

// Admission of one framework command. On success, the URL scopes of the admitting rules (empty
// for unscoped commands). A refusal names the command.
std::expected<std::vector<UrlScope>, std::string> admit(const AccessTable& table,
                                                        std::string_view command,
                                                        std::string_view window_label,
                                                        bool local_page);

// HTTP scope: an http(s) URL whose scheme, host and port equal an allow entry's and no deny
// entry's; any path and query. Refusals name the URL.
std::expected<void, std::string> check_http_scope(std::span<const UrlScope> scopes,
                                                  std::string_view url);
// URL-opening scope: the URL's scheme, host and port equal a pattern's and the rest of the URL
// matches the pattern's wildcard ('*' any run of characters, slashes included; everything else
// exact). An empty path stays empty: "https://host" does not match "https://host/*". Deny entries
// win. Refusals name the URL.
std::expected<void, std::string> check_open_url_scope(std::span<const UrlScope> scopes,
                                                      std::string_view url);

// Number of distinct commands granted by at least one rule.
std::size_t granted_command_count(const AccessTable& table);

// '*' matches any run of characters; every other character matches itself exactly.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace fw
