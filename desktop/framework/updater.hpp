// Self-update: the updater settings, the manifest check, the signed download and the atomic
// replacement of the program's executable. Portable (libcurl, libsodium); plugins/updater_plugin
// turns it into page commands. Every function here blocks: call it from a worker.
//
// The manifest (JSON, fetched over HTTPS from the configured endpoint):
//   {
//     "version": "0.3.32",                      semantic version, an optional leading "v"
//     "notes": "What changed",                  optional
//     "pub_date": "2025-01-31T12:00:00Z",       optional
//     "platforms": {
//       "linux-x86_64": {
//         "url": "https://.../veltora-tasks",  HTTPS; the new executable itself
//         "signature": "untrusted comment: ...\n...\ntrusted comment: ...\n...\n"
//       }
//     }
//   }
// `signature` is the text of the artifact's minisign signature file, made with the key whose
// public half the settings carry.
//
// Failure texts carry the words the update flow sorts them by: "network" (transport, TLS),
// "endpoint" (a manifest this build cannot use), "signature" (verification), "permission
// denied" / "read-only" (the program's folder cannot be written).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "framework/minisign.hpp"

namespace fw::updater {

struct Settings {
  std::vector<std::string> endpoints;  // HTTPS manifest URLs, tried in order
  minisign::PublicKey pubkey;
};

// Reads the "updater" entry of the plugin settings map ({"updater": {"endpoints": [...],
// "pubkey": "<base64 of the minisign public-key file>"}}); keys it does not know are ignored.
// No entry: nullopt.
std::expected<std::optional<Settings>, std::string> parse_settings(
    std::string_view plugin_settings_json);

// A test build's replacement for the configured settings: the "updater" entry's form, plus
// "caFile", a CA bundle that replaces the system store ({"endpoints": [...], "pubkey": "...",
// "caFile": "/path/ca.pem"}). Lets an end-to-end test serve and sign an update of its own.
struct TestSettings {
  Settings settings;
  std::string ca_file;  // empty: the system CA store
};
std::expected<TestSettings, std::string> parse_test_settings(std::string_view json_text);

// The manifest's platform key of this build ("linux-x86_64").
std::string default_target();

struct Config {
  Settings settings;
  std::string current_version;
  std::string target = default_target();
  // A CA bundle that replaces the system store (tests only); empty: the system CA store.
  std::string ca_file;
  std::string user_agent;
  // A download that stays below this many bytes per second for this long has stalled and fails
  // with a network error; a slow but moving one goes on.
  long stall_bytes_per_second = 1024;
  std::chrono::seconds stall_time{30};
};

// A semantic version; build metadata is dropped since it has no precedence.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;
};
std::expected<Version, std::string> parse_version(std::string_view text);
// Semantic-version precedence: negative, zero or positive.
int compare(const Version& a, const Version& b);

struct Update {
  std::string version;  // as announced
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

// Reads a manifest's text (`source` names it in failure texts). nullopt when the announced
// version is not newer than the running one.
std::expected<std::optional<Update>, std::string> read_manifest(std::string_view text,
                                                                std::string_view source,
                                                                const Config& config);

// Fetches the manifest from the endpoints in order (the first that answers with a usable
// manifest counts; otherwise the last failure is returned).
std::expected<std::optional<Update>, std::string> check(const Config& config);

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> progress;
  std::function<void()> finished;
};

// Downloads the update and verifies its signature against the configured key; only verified
// bytes are returned. A stop request ends the transfer (a network error) and frees what arrived.
std::expected<std::vector<std::uint8_t>, std::string> download(const Config& config,
                                                               const Update& update,
                                                               const DownloadEvents& events,
                                                               std::stop_token stop = {});

// Replaces `executable` with `artifact`: a temporary file in the same folder, flushed, mode
// 0755, renamed over it. On failure the old file is untouched and the temporary file removed.
std::expected<void, std::string> install(std::span<const std::uint8_t> artifact,
                                         const std::filesystem::path& executable);

// The running program's executable, resolved. Ask before an update replaces it: afterwards the
// kernel reports the replaced file as deleted.
std::expected<std::filesystem::path, std::string> running_executable();

}  // namespace fw::updater
