#include "framework/ipc.hpp"

#include <sodium.h>

#include <nlohmann/json.hpp>

namespace fw {
namespace {

// Ordered: objects keep the key order they were written in, through every parse and dump.
using json = nlohmann::ordered_json;

std::string json_string(std::string_view s) { return json(std::string(s)).dump(); }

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
  json j = json::parse(inv.args_json, nullptr, false);
  return j.is_object() ? j : json::object();
}

std::expected<std::string, std::string> string_arg(const json& args, const char* key,
                                                   const std::string& cmd) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string())
    return std::unexpected(cmd + ": the argument `" + key + "` must be a string");
  return it->get<std::string>();
}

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

int json_nesting_depth(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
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
          if (deepest > limit) return deepest;
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

bool routes_to_framework(std::string_view cmd) { return cmd.find('.') != std::string_view::npos; }

std::string make_ipc_key() {
  if (sodium_init() < 0) std::abort();
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return std::string(hex, sizeof raw * 2);
}

bool is_local_url(std::string_view url) {
  if (!url.starts_with(kLocalOrigin)) return false;
  std::string_view rest = url.substr(kLocalOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::expected<IpcMessage, std::string> check_ipc_envelope(IpcEnvelope e,
                                                          std::string_view expected_key) {
  if (!e.is_object) return std::unexpected("malformed IPC message");
  if (!e.key) return std::unexpected("IPC message without a key");
  if (e.key->size() != expected_key.size() ||
      sodium_memcmp(e.key->data(), expected_key.data(), expected_key.size()) != 0)
    return std::unexpected("IPC message with an invalid key");
  if (!e.cmd || e.cmd->empty()) return std::unexpected("IPC message without a command name");
  if (e.args == IpcEnvelope::Args::kOther)
    return std::unexpected("IPC message arguments must be an object");
  if (e.args == IpcEnvelope::Args::kObject && json_nesting_depth(e.args_json) > kMaxArgumentDepth)
    return std::unexpected(too_deep_message());
  return IpcMessage{std::move(*e.cmd),
                    e.args == IpcEnvelope::Args::kObject ? std::move(e.args_json) : "{}"};
}

std::expected<IpcMessage, std::string> parse_ipc_message(std::string_view json_text,
                                                         std::string_view expected_key) {
  // The arguments sit one level inside the message; nothing deeper reaches the parser.
  if (json_nesting_depth(json_text, kMaxArgumentDepth + 1) > kMaxArgumentDepth + 1)
    return std::unexpected(too_deep_message());
  json msg = json::parse(json_text, nullptr, false);
  IpcEnvelope e;
  e.is_object = !msg.is_discarded() && msg.is_object();
  if (e.is_object) {
    auto text = [&](const char* name) -> std::optional<std::string> {
      auto it = msg.find(name);
      if (it == msg.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    e.key = text("key");
    e.cmd = text("cmd");
    if (auto args = msg.find("args"); args != msg.end() && !args->is_null()) {
      e.args = args->is_object() ? IpcEnvelope::Args::kObject : IpcEnvelope::Args::kOther;
      if (args->is_object()) e.args_json = args->dump();
    }
  }
  return check_ipc_envelope(std::move(e), expected_key);
}

std::string ipc_init_script(std::string_view key, std::string_view window_label) {
  // The key lives only in this closure, so page code can invoke but never read it. Event
  // delivery goes through a non-configurable global that the shell calls.
  std::string s;
  s += "(() => {\n";
  s += "  if (window.__VELTORA_IPC__) return;\n";
  s += "  const key = " + json_string(key) + ";\n";
  s += "  const label = " + json_string(window_label) + ";\n";
  s += "  const maxDepth = " + std::to_string(kMaxArgumentDepth) + ";\n";
  s += "  const tooDeep = " + json_string(too_deep_message()) + ";\n";
  s += "  const bytesPrefix = " + json_string(std::string(kLocalOrigin) + std::string(kBytesPath)) +
       ";\n";
  s += "  const uploadUrl = " + json_string(std::string(kLocalOrigin) + std::string(kUploadPath)) +
       ";\n";
  s += "  const uploadKeyHeader = " + json_string(kUploadKeyHeader) + ";\n";
  s += "  const nextHeader = " + json_string(kNextSegmentHeader) + ";\n";
  s += "  const undelivered = 'the answer could not be delivered';\n";
  s += "  const presenceEvent = " + json_string(kNotificationPresenceEvent) + ";\n";
  s += R"JS(  const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.veltoraIpc;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  // Taken before page code runs: the key rides only in this script's own uploads. Calls go
  // through the captured Reflect.apply (page code may replace Function.prototype.call), and what
  // carries the key has no prototype, so no getter or setter page code puts on Object.prototype
  // ever sees it.
  const fetchNative = window.fetch;
  const applyNative = Reflect.apply;
  const fetchFromPage = (url, init) => applyNative(fetchNative, window, [url, init]);
  const isView = ArrayBuffer.isView;
  const bufferLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;
  const plainBytes = (b) => {
    if (isView(b)) return true;
    try { applyNative(bufferLength, b, []); return true; } catch (_) { return false; }
  };
  const subs = new Map();
  let nextId = 1;
  // Raw bytes wait on the local origin under a one-time URL; the page reads them from there
  // (no encoding on the way).
  const readBytes = (url) => {
    if (url === '') return new ArrayBuffer(0);
    if (typeof url !== 'string' || !url.startsWith(bytesPrefix)) return Promise.reject(undelivered);
    return fetch(url, { cache: 'no-store' }).then(
      (res) => (res.ok ? res.arrayBuffer() : Promise.reject(undelivered)),
      () => Promise.reject(undelivered));
  };
  // An answer is JSON text, parsed here so that object keys keep the order the shell wrote
  // them in, or an object marking raw bytes.
  const answer = (r) => {
    if (typeof r === 'string') {
      try { return JSON.parse(r); } catch (_) { return Promise.reject(undelivered); }
    }
    if (r !== null && typeof r === 'object' && typeof r.__veltoraBytes === 'string')
      return readBytes(r.__veltoraBytes);
    return r === undefined ? null : r;
  };
  // Walks a value with an explicit stack: true when it nests deeper than the shell accepts.
  const nestedTooDeep = (root) => {
    const stack = [[root, 1]];
    const seen = new Set();
    while (stack.length) {
      const [v, depth] = stack.pop();
      if (v === null || typeof v !== 'object' || seen.has(v)) continue;
      if (depth > maxDepth) return true;
      seen.add(v);
      for (const k of Object.keys(v)) stack.push([v[k], depth + 1]);
    }
    return false;
  };
  const asText = (e) => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e));
  // Web notifications follow the notification service, which only the shell sees. Without one the
  // permission reads "default", as in a program started without a service, so the shell's answer
  // (and its cause) decides; a request is refused without reaching WebKit, whose refusal would
  // outlast the service's return; and a new notification fails instead of a `show` with nothing
  // on screen.
  // With one, WebKit's own behaviour applies. Everything used here is taken before page code runs.
  let notificationsPresent = true;
  const NativeNotification = window.Notification;
  if (typeof NativeNotification === 'function') {
    const apply = Reflect.apply;
    const construct = Reflect.construct;
    const define = Object.defineProperty;
    const describe = Object.getOwnPropertyDescriptor;
    const ownKeys = Reflect.ownKeys;
    const read = Reflect.get;
    // WebKit may expose the static attribute as a value that it keeps current, not a getter.
    const permissionGetter = (describe(NativeNotification, 'permission') || {}).get;
    const nativePermission = () => (permissionGetter
      ? apply(permissionGetter, NativeNotification, []) : read(NativeNotification, 'permission'));
    const requestNative = NativeNotification.requestPermission;
    const listen = EventTarget.prototype.addEventListener;
    const dispatch = EventTarget.prototype.dispatchEvent;
    const stopNow = Event.prototype.stopImmediatePropagation;
    const NativeEvent = Event;
    const later = window.setTimeout;
    const resolved = Promise.resolve.bind(Promise);
    const proto = NativeNotification.prototype;
    const Notification = function Notification(title, options) {
      if (new.target === undefined) return apply(NativeNotification, undefined, arguments);
      const n = construct(NativeNotification, arguments, new.target);
      if (!notificationsPresent) {
        // Nobody shows it (the shell closes it at once): the page hears `error`, not `show` or
        // the close that follows the shell's refusal.
        const swallow = (e) => { apply(stopNow, e, []); };
        apply(listen, n, ['show', swallow, true]);
        apply(listen, n, ['close', swallow, true]);
        later(() => { apply(dispatch, n, [new NativeEvent('error')]); }, 0);
      }
      return n;
    };
    for (const k of ownKeys(NativeNotification)) {
      if (k === 'prototype' || k === 'name') continue;
      define(Notification, k, describe(NativeNotification, k));
    }
    Object.setPrototypeOf(Notification, Object.getPrototypeOf(NativeNotification));
    define(Notification, 'prototype', { value: proto, writable: false });
    define(Notification, 'permission', {
      get: function permission() {
        return notificationsPresent ? nativePermission() : 'default';
      },
      enumerable: true, configurable: false,
    });
    define(Notification, 'requestPermission', {
      value: function requestPermission(callback) {
        if (notificationsPresent) return apply(requestNative, NativeNotification, arguments);
        if (typeof callback === 'function') later(() => callback('denied'), 0);
        return resolved('denied');
      },
      writable: false, enumerable: true, configurable: false,
    });
    // No way back to the unwrapped constructor from a notification or from the global.
    define(proto, 'constructor', { value: Notification, writable: false, enumerable: false, configurable: false });
    define(window, 'Notification', { value: Notification, writable: false, enumerable: false, configurable: false });
  }
  const deliver = (name, payloadText) => {
    if (name === presenceEvent) { notificationsPresent = payloadText === 'true'; return; }
    let payload = null;
    try { payload = JSON.parse(payloadText); } catch (_) { return; }
    for (const [id, sub] of Array.from(subs)) {
      if (sub.event !== name) continue;
      try { sub.handler({ event: name, id, payload }); } catch (err) { setTimeout(() => { throw err; }); }
    }
  };
  const ipc = Object.freeze({
    metadata: Object.freeze({
      currentWindow: Object.freeze({ label }),
      currentWebview: Object.freeze({ label }),
    }),
    invoke(cmd, args) {
      // Arguments travel as JSON text: an object value would reach the shell with its keys
      // reordered, and the text costs the shell no conversion. No arguments, nothing to send.
      const message = { key, cmd: String(cmd) };
      if (args !== undefined && args !== null) {
        try { message.args = JSON.stringify(args); } catch (err) {
          return Promise.reject(nestedTooDeep(args) ? tooDeep : asText(err));
        }
      }
      let sent;
      try { sent = post(message); } catch (err) { return Promise.reject(asText(err)); }
      return Promise.resolve(sent).then(answer, (err) => Promise.reject(asText(err)));
    },
    // Posts a request body to the local origin; answers the one-time URL a command names to send
    // it (no encoding on the way).
    upload(bytes) {
      const refused = 'the body could not be handed over';
      if (!plainBytes(bytes)) return Promise.reject(refused);
      const headers = { __proto__: null, [uploadKeyHeader]: key };
      const init = { __proto__: null, method: 'POST', body: bytes, cache: 'no-store', headers };
      return fetchFromPage(uploadUrl, init).then(
        (res) => (res.ok ? res.text() : Promise.reject(refused)),
        () => Promise.reject(refused));
    },
    // A body streamed from a one-time URL of the local origin, as a fetch Response. It comes in
    // segments, each from its own one-time URL; the next one is asked for only when the page has
    // read the one before, so an unread body stays small.
    readBody(url, init) {
      if (typeof url !== 'string' || !url.startsWith(bytesPrefix)) return Promise.reject(undelivered);
      const signal = init && init.signal ? init.signal : undefined;
      const get = (u) => fetchFromPage(u, { __proto__: null, cache: 'no-store', signal }).then(
        (res) => (res.ok ? res : Promise.reject(undelivered)),
        (err) => Promise.reject(signal && signal.aborted ? err : undelivered));
      return get(url).then((first) => {
        let next = first.headers.get(nextHeader);
        if (!next || !next.startsWith(bytesPrefix) || !first.body) return first;
        let reader = first.body.getReader();
        const body = new ReadableStream({
          async pull(controller) {
            for (;;) {
              const { value, done } = await reader.read();
              if (!done) { controller.enqueue(value); return; }
              if (!next) { controller.close(); return; }
              const res = await get(next);
              next = res.headers.get(nextHeader);
              if (next && !next.startsWith(bytesPrefix)) next = null;
              if (!res.body) { controller.close(); return; }
              reader = res.body.getReader();
            }
          },
          cancel(reason) {
            reader.cancel(reason).catch(() => {});
            // Claiming the rest drops it (and the transfer behind it) now rather than at expiry.
            if (next) fetchFromPage(next, { __proto__: null, cache: 'no-store' }).then(
              (res) => res.body && res.body.cancel(), () => {});
            next = null;
          },
        }, { highWaterMark: 0 });
        const headers = new Headers(first.headers);
        headers.delete(nextHeader);
        return new Response(body, { status: first.status, statusText: first.statusText, headers });
      });
    },
    subscribe(event, handler) {
      const id = nextId++;
      subs.set(id, { event: String(event), handler });
      return id;
    },
    unsubscribe(id) { subs.delete(id); },
  });
  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, '__VELTORA_IPC__', { value: ipc, ...fixed });
  Object.defineProperty(window, '__VELTORA_IPC_DELIVER__', { value: deliver, ...fixed });
})();
)JS";
  return s;
}

std::string notification_presence_script(bool present) {
  return "(() => { const d = window.__VELTORA_IPC_DELIVER__; if (typeof d === 'function') d(" +
         json_string(kNotificationPresenceEvent) + ", " + json_string(present ? "true" : "false") +
         "); })();\n";
}

Router::Router(const AccessTable& access, CommandHandler app_handler)
    : access_(access), app_handler_(std::move(app_handler)) {}

void Router::add(std::string name, CommandHandler handler) {
  handlers_[std::move(name)] = std::move(handler);
}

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
    app.emit(*name, args.contains("payload") ? args["payload"].dump() : "null");
    ok_null(inv);
  });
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
    auto w_it = size.find("width");
    auto h_it = size.find("height");
    if (w_it == size.end() || h_it == size.end() || !w_it->is_number() || !h_it->is_number())
      return inv.respond(std::unexpected("window.set_size: width and height must be numbers"));
    double width = w_it->get<double>(), height = h_it->get<double>();
    if (!(width >= 1 && height >= 1 && width <= 32768 && height <= 32768))
      return inv.respond(std::unexpected("window.set_size: size out of range"));
    if (Window* w = own_window(app, inv)) {
      w->set_size_logical(width, height);
      ok_null(inv);
    }
  });
}

}  // namespace fw
