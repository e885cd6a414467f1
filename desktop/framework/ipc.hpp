// The page-to-shell command channel: message checks, routing and the script that each local
// page receives at document start. Portable; the GTK backend feeds it messages.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"

namespace fw {

inline constexpr std::string_view kIpcHandlerName = "veltoraIpc";

// Raw-byte answers reach the page as {<marker>: URL}: a one-time URL on the local origin under
// kBytesPath, which the page's IPC script reads into an ArrayBuffer.
inline constexpr const char* kBytesMarker = "__veltoraBytes";
inline constexpr std::string_view kBytesPath = "/__veltora/bytes/";
// Request bodies travel the other way the same way: the page posts them to kUploadPath and gets
// back a one-time URL that a command names to use them.
inline constexpr std::string_view kUploadPath = "/__veltora/upload";
// The page's IPC script proves an upload is its own with this request header, holding the launch
// key: only its posts are plain bytes (a Blob body cannot be read in this process).
inline constexpr const char* kUploadKeyHeader = "X-Veltora-Upload";
// ... and announces the body's length with this one (WebKit announces none), so that the shell
// can refuse a body from its length before reading any of it.
inline constexpr const char* kUploadLengthHeader = "X-Veltora-Length";
// A streamed body comes in segments: each one's response names the URL of the rest here.
inline constexpr const char* kNextSegmentHeader = "X-Veltora-Next";

// A body that reaches the page as a stream from one one-time URL, pulled as the page reads it.
// Everything here runs on the UI thread. Dropping the source before its end releases whatever
// it still holds (the transfer behind it stops).
class BodySource {
 public:
  using Chunk = std::expected<std::vector<std::uint8_t>, std::string>;
  virtual ~BodySource() = default;
  // Answers the next chunk once, on the UI thread; an empty chunk ends the body. One read at a
  // time.
  virtual void read(std::function<void(Chunk)> done) = 0;
};

// Where a command leaves a streamed body for the page: kept for the window `owner` alone, readable
// once, dropped unread with its page or after a time-out. Answers the body's URL. The GTK backend
// offers one as managed state; without it a command answers its bodies another way.
class BodyOffers {
 public:
  virtual ~BodyOffers() = default;
  virtual std::string offer(std::string owner, std::unique_ptr<BodySource> source) = 0;
  // The bytes a page of `owner` posted under `url`, once; none for any other URL or window.
  // Safe on any thread.
  virtual std::optional<std::vector<std::uint8_t>> claim_upload(std::string_view url,
                                                                std::string_view owner) = 0;
};

// Arguments nested deeper than this are refused before anything recursive reads them (parsers,
// serialisers and the commands themselves). The argument object itself is the first level.
inline constexpr int kMaxArgumentDepth = 128;

// The refusal for arguments nested deeper than kMaxArgumentDepth.
std::string too_deep_message();

// The refusal for an argument text past limits::kMaxArgumentBytes, naming the command.
std::string too_large_message(std::string_view cmd);

// The deepest nesting of arrays and objects in JSON text (0 for a scalar), found in one pass
// without recursion; brackets inside strings do not count. Counting stops once the depth passes
// `limit`, so the answer is exact only up to limit + 1. The text is not otherwise checked.
int json_nesting_depth(std::string_view json_text, int limit = kMaxArgumentDepth);

// The routing rule of the channel: a dotted name ("window.minimize") is a framework command and
// passes the access rules; a bare name ("load_token") goes to the application's dispatcher.
// Whether a dotted name is one the framework knows is the access rules' business.
bool routes_to_framework(std::string_view cmd);

// A fresh random key for this launch (64 hex digits).
std::string make_ipc_key();

// True when `url` belongs to the application's local origin.
bool is_local_url(std::string_view url);

struct IpcMessage {
  std::string cmd;
  std::string args_json;  // always an object
};

// A page's message as the channel that received it read it; checked by check_ipc_envelope.
struct IpcEnvelope {
  // kTooLarge: text the channel measured past limits::kMaxArgumentBytes and left unread.
  enum class Args { kAbsent, kObject, kOther, kTooLarge };
  bool is_object = false;
  std::optional<std::string> key;  // none unless a string
  std::optional<std::string> cmd;  // none unless a string
  // A string the channel measured and left uncopied (`key` or `cmd` stays none): a key whose
  // length is not this launch's key's, a command name past limits::kMaxCommandNameBytes.
  bool key_wrong_length = false;
  bool cmd_too_long = false;
  Args args = Args::kAbsent;  // null counts as absent
  std::string args_json;      // for kObject
};

// The one set of checks every channel applies: an object with this launch's key (compared in
// constant time), a command name no longer than limits::kMaxCommandNameBytes, and arguments that
// are an object when present, no larger than limits::kMaxArgumentBytes and nested no deeper than
// kMaxArgumentDepth. Refusal texts never echo the key.
std::expected<IpcMessage, std::string> check_ipc_envelope(IpcEnvelope envelope,
                                                          std::string_view expected_key);

// Checks a message from a page given as JSON text: JSON object {key, cmd, args?}; the key must
// equal this launch's key. The argument object keeps its key order. Refusal texts never echo the
// key.
std::expected<IpcMessage, std::string> parse_ipc_message(std::string_view json_text,
                                                         std::string_view expected_key);

// The document-start script for local pages: defines the frozen IPC global with the window's
// label; the key stays inside the script's closure.
std::string ipc_init_script(std::string_view key, std::string_view window_label);

// ipc_script.js as built into the program (generated from the file at build time).
std::string_view ipc_script_source();

// The event that tells a page's IPC script whether a notification service is there (payload true
// or false). Pages cannot emit it: it is not a valid event name.
inline constexpr std::string_view kNotificationPresenceEvent = "#notification-service";

// A document-start script, run after the IPC script, that gives a new page the service's presence
// as it is when the page starts.
std::string notification_presence_script(bool present);

// The script that delivers one event to a page's subscribers.
inline constexpr std::string_view kDeliverFunctionBody =
    "const d = window.__VELTORA_IPC_DELIVER__; if (typeof d === 'function') d(name, payload);";

// Routes one checked invocation: refuses everything from a page outside the local origin, hands
// application commands to `app_handler` and admits framework commands through the access rules
// before running their handler (routes_to_framework tells them apart).
class Router {
 public:
  Router(const AccessTable& access, CommandHandler app_handler);
  void add(std::string name, CommandHandler handler);
  void route(App& app, Invocation inv, bool local_page) const;
  bool has(std::string_view name) const { return handlers_.contains(std::string(name)); }

 private:
  const AccessTable& access_;
  CommandHandler app_handler_;
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

// The framework's own commands (application queries, events, window control), all acting on the
// calling page's own window.
void add_core_commands(Router& router);

}  // namespace fw
