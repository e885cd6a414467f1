/*
 * Checks the messages that pages send and routes the commands they name. parse_ipc_message turns
 * JSON text into an envelope, and check_ipc_envelope turns an envelope into a message or a refusal
 * text. Router::route then gives an invocation to the application's handler or, when its name
 * contains a dot, to a handler from its table once admit() has agreed. add_core_commands fills
 * that table with the app, event and window commands, so it has to run before they are routed. The
 * script builders produce the page's side: the setup call with its key and settings, and the
 * presence event.
 */
#include "framework/ipc.hpp"

#include <sodium.h>

#include <nlohmann/json.hpp>

#include "framework/byte_limits.hpp"

namespace fw {
namespace {

// Ordered: objects keep the key order they were written in, through every parse and dump.
using json = nlohmann::ordered_json;

// dump() adds the quotes and escapes, so the result can stand as a JSON answer or inside script
// text. The input must be valid UTF-8: dump() throws on anything else.
std::string json_string(std::string_view s) { return json(std::string(s)).dump(); }

// Accepts 1 to 256 bytes of ASCII letters, digits and - / : _ . only. The ranges are spelled out,
// so no locale changes the outcome, and a space or any byte of a non-ASCII character refuses the
// whole name.
bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 256) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Parses the argument object of a framework command; the IPC layer guarantees an object.
json args_of(const Invocation& inv) {
  // With exceptions off, unparsable text gives a discarded value, which is not an object. The
  // caller then gets an empty object and reports its arguments as missing.
  json j = json::parse(inv.args_json, nullptr, false);
  return j.is_object() ? j : json::object();
}

// Nothing is converted: a number under `key` is refused just like a missing entry. `cmd` only
// prefixes the error text.
std::expected<std::string, std::string> string_arg(const json& args, const char* key,
                                                   const std::string& cmd) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string())
    return std::unexpected(cmd + ": the argument `" + key + "` must be a string");
  return it->get<std::string>();
}

// On null the invocation has already been answered, so the caller must return without responding
// again.
Window* own_window(App& app, Invocation& inv) {
  Window* w = app.window(inv.window_label);
  if (!w) inv.respond(std::unexpected("the window " + inv.window_label + " no longer exists"));
  return w;
}

void ok_null(Invocation& inv) { inv.respond(Answer{}); }

}  // namespace

std::string too_deep_message() {
  return "IPC message arguments are nested deeper than " + std::to_string(kMaxArgumentDepth) +
         " levels";
}

// Counts open brackets in one pass without building anything, so it can run ahead of the parser on
// unchecked text. Brackets inside strings are skipped: {"a":[1,"]"]} gives 2. It does not
// validate, and a } closes a [ just as well.
int json_nesting_depth(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // A backslash as the very last byte moves i past the end, which the loop condition copes
      // with.
      if (c == '\\')
        ++i;  // the escaped character cannot end the string
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          // Depth grows by one at a time, so with a limit of 3 the scan stops at the fourth level
          // and answers 4, however much text follows.
          if (deepest > limit) return deepest;
        }
        break;
      case ']':
      case '}':
        // Stray closers must not push the depth below zero, or they would hide later nesting: ]][[
        // counts as 2, where a negative depth would only climb back to 0.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

std::string too_large_message(std::string_view cmd) {
  return std::string(cmd) + ": the arguments are larger than the " +
         std::to_string(limits::kMaxArgumentBytes / limits::kMiB) +
         " MiB a command may carry; nothing was sent";
}

// The dot alone decides: "window.show" goes to the framework's table, a name without a dot to the
// application's handler. An application command with a dot in its name would never reach that
// handler.
bool routes_to_framework(std::string_view cmd) { return cmd.find('.') != std::string_view::npos; }

// Gives 32 random bytes as 64 hex digits. The buffer has a 65th place for the terminator
// sodium_bin2hex writes, which the returned string leaves out. sodium_init answers 1 when it has
// run before, so only a negative result is a failure.
std::string make_ipc_key() {
  if (sodium_init() < 0) std::abort();
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return std::string(hex, sizeof raw * 2);
}

// A matching prefix is not enough, since a longer host or a port could follow it. The origin must
// end the URL or be followed by a path, query or fragment, so a remainder such as ".example" or
// ":81" is refused.
bool is_local_url(std::string_view url) {
  if (!url.starts_with(kLocalOrigin)) return false;
  std::string_view rest = url.substr(kLocalOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// The order matters: the key is settled before the command or arguments are looked at, so a sender
// without it learns nothing about them. Later steps also rely on earlier ones, as `cmd` is
// dereferenced freely once its checks have passed.
std::expected<IpcMessage, std::string> check_ipc_envelope(IpcEnvelope e,
                                                          std::string_view expected_key) {
  if (!e.is_object) return std::unexpected("malformed IPC message");
  if (!e.key && !e.key_wrong_length) return std::unexpected("IPC message without a key");
  // The lengths must be compared first, because sodium_memcmp reads expected_key.size() bytes from
  // both sides. It takes the same time wherever the first difference lies.
  if (e.key_wrong_length || e.key->size() != expected_key.size() ||
      sodium_memcmp(e.key->data(), expected_key.data(), expected_key.size()) != 0)
    return std::unexpected("IPC message with an invalid key");
  if (!e.cmd_too_long && (!e.cmd || e.cmd->empty()))
    return std::unexpected("IPC message without a command name");
  // A name longer than every command names none, and is not repeated back in the refusal.
  if (e.cmd_too_long || e.cmd->size() > limits::kMaxCommandNameBytes)
    return std::unexpected("IPC message with a command name longer than any command");
  if (e.args == IpcEnvelope::Args::kOther)
    return std::unexpected("IPC message arguments must be an object");
  if (e.args == IpcEnvelope::Args::kTooLarge ||
      (e.args == IpcEnvelope::Args::kObject && e.args_json.size() > limits::kMaxArgumentBytes))
    return std::unexpected(too_large_message(*e.cmd));
  if (e.args == IpcEnvelope::Args::kObject && json_nesting_depth(e.args_json) > kMaxArgumentDepth)
    return std::unexpected(too_deep_message());
  // Arguments that are not an object by now were left out, and become "{}", so a command gets
  // object text either way.
  return IpcMessage{std::move(*e.cmd),
                    e.args == IpcEnvelope::Args::kObject ? std::move(e.args_json) : "{}"};
}

std::expected<IpcMessage, std::string> parse_ipc_message(std::string_view json_text,
                                                         std::string_view expected_key) {
  // The arguments sit one level inside the message; nothing deeper reaches the parser.
  if (json_nesting_depth(json_text, kMaxArgumentDepth + 1) > kMaxArgumentDepth + 1)
    return std::unexpected(too_deep_message());
  // A syntax error yields a discarded value instead of an exception; is_object then stays false
  // and the check answers "malformed IPC message".
  json msg = json::parse(json_text, nullptr, false);
  IpcEnvelope e;
  e.is_object = !msg.is_discarded() && msg.is_object();
  if (e.is_object) {
    // A value of another type counts as absent, so {"key":5} is refused as a message without a
    // key.
    auto text = [&](const char* name) -> std::optional<std::string> {
      auto it = msg.find(name);
      if (it == msg.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    e.key = text("key");
    e.cmd = text("cmd");
    if (auto args = msg.find("args"); args != msg.end() && !args->is_null()) {
      e.args = args->is_object() ? IpcEnvelope::Args::kObject : IpcEnvelope::Args::kOther;
      // The arguments are written out again in compact form, so the size limit applied later does
      // not count whitespace from the original text.
      if (args->is_object()) e.args_json = args->dump();
    }
  }
  return check_ipc_envelope(std::move(e), expected_key);
}

std::string ipc_init_script(std::string_view key, std::string_view window_label) {
  // The script is a function declaration (ipc_script.js); the wrapper keeps it out of the page's
  // global scope, and the key reaches it only as an argument of this one call.
  json config;
  config["key"] = std::string(key);
  config["label"] = std::string(window_label);
  config["maxDepth"] = kMaxArgumentDepth;
  config["tooDeep"] = too_deep_message();
  config["bytesPrefix"] = std::string(kLocalOrigin) + std::string(kBytesPath);
  config["uploadUrl"] = std::string(kLocalOrigin) + std::string(kUploadPath);
  config["uploadKeyHeader"] = kUploadKeyHeader;
  config["uploadLengthHeader"] = kUploadLengthHeader;
  config["nextHeader"] = kNextSegmentHeader;
  config["presenceEvent"] = std::string(kNotificationPresenceEvent);
  config["uploadsAtOnce"] = limits::kUploadsAtOnce;
  std::string s = "(() => {\n";
  s += ipc_script_source();
  // The source text inserted above must define installVeltoraIpc. The dumped JSON serves as an
  // object literal, its escaping keeping quotes in the label inside their string.
  s += "\ninstallVeltoraIpc(window, " + config.dump() + ");\n})();\n";
  return s;
}

// The payload is JSON text encoded once more as a string, so the page's function receives "true",
// not true. A page without that function ignores the script.
std::string notification_presence_script(bool present) {
  return "(() => { const d = window.__VELTORA_IPC_DELIVER__; if (typeof d === 'function') d(" +
         json_string(kNotificationPresenceEvent) + ", " + json_string(present ? "true" : "false") +
         "); })();\n";
}

Router::Router(const AccessTable& access, CommandHandler app_handler)
    : access_(access), app_handler_(std::move(app_handler)) {}

// Adding a name a second time replaces its earlier handler.
void Router::add(std::string name, CommandHandler handler) {
  handlers_[std::move(name)] = std::move(handler);
}

// `inv` belongs to this call and handlers get a reference to it, so one that answers after
// returning must first move or copy what it needs.
void Router::route(App& app, Invocation inv, bool local_page) const {
  if (!local_page) {
    inv.respond(
        std::unexpected(inv.command + " not allowed: the page is not part of the application"));
    return;
  }
  if (!routes_to_framework(inv.command)) {
    if (app_handler_) {
      app_handler_(app, inv);
    } else {
      inv.respond(std::unexpected("Command " + inv.command + " not found"));
    }
    return;
  }
  // Admission comes before the lookup, so a refused command gets the refusal whether or not a
  // handler exists. "Not available" is only told to a caller that was admitted.
  auto admitted = admit(access_, inv.command, inv.window_label, local_page);
  if (!admitted) {
    inv.respond(std::unexpected(admitted.error()));
    return;
  }
  inv.scopes = std::move(*admitted);
  auto it = handlers_.find(inv.command);
  if (it == handlers_.end()) {
    inv.respond(std::unexpected(inv.command + " is not available in this build"));
    return;
  }
  it->second(app, inv);
}

void add_core_commands(Router& r) {
  r.add("app.version", [](App& app, Invocation& inv) {
    inv.respond(Answer::from_json(json_string(app.context().version)));
  });
  r.add("app.name", [](App& app, Invocation& inv) {
    inv.respond(Answer::from_json(json_string(app.context().product_name)));
  });
  r.add("app.identifier", [](App& app, Invocation& inv) {
    inv.respond(Answer::from_json(json_string(app.context().identifier)));
  });

  // Listening is bookkeeping on the page side; the command exists so the access rules apply.
  auto listen = [](App&, Invocation& inv) {
    auto name = string_arg(args_of(inv), "event", inv.command);
    if (!name) return inv.respond(std::unexpected(name.error()));
    if (!valid_event_name(*name))
      return inv.respond(std::unexpected(inv.command + ": invalid event name"));
    ok_null(inv);
  };
  r.add("event.listen", listen);
  r.add("event.unlisten", listen);
  r.add("event.emit", [](App& app, Invocation& inv) {
    json args = args_of(inv);
    auto name = string_arg(args, "event", inv.command);
    if (!name) return inv.respond(std::unexpected(name.error()));
    if (!valid_event_name(*name))
      return inv.respond(std::unexpected(inv.command + ": invalid event name"));
    // The payload travels as JSON text; a missing one becomes "null", the same as an explicit
    // null.
    app.emit(*name, args.contains("payload") ? args["payload"].dump() : "null");
    ok_null(inv);
  });
  // The target only has to be a string here: success is answered without checking that such a
  // window exists.
  r.add("event.emit_to", [](App& app, Invocation& inv) {
    json args = args_of(inv);
    auto name = string_arg(args, "event", inv.command);
    if (!name) return inv.respond(std::unexpected(name.error()));
    auto target = string_arg(args, "target", inv.command);
    if (!target) return inv.respond(std::unexpected(target.error()));
    if (!valid_event_name(*name))
      return inv.respond(std::unexpected(inv.command + ": invalid event name"));
    app.emit_to(*target, *name, args.contains("payload") ? args["payload"].dump() : "null");
    ok_null(inv);
  });

  // This reads physical pixels while window.set_size takes logical ones, so a page that restores a
  // size must allow for the scale factor.
  r.add("window.inner_size", [](App& app, Invocation& inv) {
    if (Window* w = own_window(app, inv)) {
      auto s = w->inner_size_physical();
      inv.respond(Answer::from_json(json{{"width", s.width}, {"height", s.height}}.dump()));
    }
  });
  r.add("window.scale_factor", [](App& app, Invocation& inv) {
    if (Window* w = own_window(app, inv))
      inv.respond(Answer::from_json(json(w->scale_factor()).dump()));
  });
  r.add("window.is_maximized", [](App& app, Invocation& inv) {
    if (Window* w = own_window(app, inv))
      inv.respond(Answer::from_json(json(w->is_maximized()).dump()));
  });
  r.add("window.is_minimized", [](App& app, Invocation& inv) {
    if (Window* w = own_window(app, inv))
      inv.respond(Answer::from_json(json(w->is_minimized()).dump()));
  });
  r.add("window.is_visible", [](App& app, Invocation& inv) {
    if (Window* w = own_window(app, inv))
      inv.respond(Answer::from_json(json(w->is_visible()).dump()));
  });
  r.add("window.is_focused", [](App& app, Invocation& inv) {
    if (Window* w = own_window(app, inv))
      inv.respond(Answer::from_json(json(w->is_focused()).dump()));
  });
  // `op` is a plain function pointer, so the lambdas passed in cannot capture. Each handler keeps
  // its own copy of it, while `r` is used only during registration.
  auto simple = [&r](const char* name, void (*op)(Window&)) {
    r.add(name, [op](App& app, Invocation& inv) {
      if (Window* w = own_window(app, inv)) {
        op(*w);
        ok_null(inv);
      }
    });
  };
  simple("window.minimize", [](Window& w) { w.minimize(); });
  simple("window.unminimize", [](Window& w) { w.unminimize(); });
  simple("window.toggle_maximize", [](Window& w) { w.toggle_maximize(); });
  simple("window.internal_toggle_maximize", [](Window& w) { w.toggle_maximize(); });
  simple("window.close", [](Window& w) { w.request_close(); });
  simple("window.show", [](Window& w) { w.show(); });
  simple("window.hide", [](Window& w) { w.hide(); });
  simple("window.set_focus", [](Window& w) { w.set_focus(); });
  simple("window.start_dragging", [](Window& w) { w.start_dragging(); });
  r.add("window.set_size", [](App& app, Invocation& inv) {
    json args = args_of(inv);
    // Accept {width, height} or {size: {width, height}}.
    const json& size = args.contains("size") && args["size"].is_object() ? args["size"] : args;
    // `size` is an object on both paths. When the `size` argument is something else, the lookup
    // falls back to the top-level width and height.
    auto w_it = size.find("width");
    auto h_it = size.find("height");
    if (w_it == size.end() || h_it == size.end() || !w_it->is_number() || !h_it->is_number())
      return inv.respond(std::unexpected("window.set_size: width and height must be numbers"));
    double width = w_it->get<double>(), height = h_it->get<double>();
    // Both bounds are included: 1 and 32768 pass, 0.5 does not. The negated form also refuses NaN,
    // for which every comparison is false.
    if (!(width >= 1 && height >= 1 && width <= 32768 && height <= 32768))
      return inv.respond(std::unexpected("window.set_size: size out of range"));
    if (Window* w = own_window(app, inv)) {
      w->set_size_logical(width, height);
      ok_null(inv);
    }
  });
}

}  // namespace fw
