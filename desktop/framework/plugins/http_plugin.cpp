#include "framework/plugins/http_plugin.hpp"

#include <sodium.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "framework/byte_limits.hpp"
#include "framework/http_engine.hpp"
#include "framework/ipc.hpp"
#include "framework/runtime.hpp"
#include "framework/transfers.hpp"
#include "framework/write_fences.hpp"

namespace fw {
namespace {

using nlohmann::json;

constexpr std::chrono::milliseconds kMaxConnectTimeout{10 * 60 * 1000};

// Headers that frame the message or the connection: curl writes them itself, and a page's own
// value could only break the request (a browser's fetch drops them the same way).
constexpr std::string_view kShellOwnedHeaders[] = {"content-length",
                                                   "transfer-encoding",
                                                   "connection",
                                                   "keep-alive",
                                                   "upgrade",
                                                   "host",
                                                   "te",
                                                   "trailer",
                                                   "expect"};

// Methods a browser's fetch refuses outright.
constexpr std::string_view kForbiddenMethods[] = {"CONNECT", "TRACE", "TRACK"};

// Method names a browser's fetch upper-cases; every other one is sent as given.
constexpr std::string_view kNormalisedMethods[] = {"DELETE",  "GET",  "HEAD",
                                                   "OPTIONS", "POST", "PUT"};

std::string dump(const nlohmann::ordered_json& value) {
  // Header values from the network need not be UTF-8.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::expected<json, std::string> parse_args(const Invocation& inv) {
  json args = json::parse(inv.args_json, nullptr, false);
  if (args.is_discarded() || !args.is_object())
    return std::unexpected(inv.command + ": the arguments must be a JSON object");
  return args;
}

std::expected<std::uint64_t, std::string> rid_arg(const json& args, const std::string& command) {
  const auto bad = [&] {
    return std::unexpected(command + ": `rid` must be a request id from http.fetch");
  };
  auto it = args.find("rid");
  if (it == args.end()) return std::unexpected(command + ": `rid` is missing");
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_float()) {
    const double d = it->get<double>();
    if (d >= 1 && d <= 9007199254740991.0 && std::floor(d) == d)
      return static_cast<std::uint64_t>(d);
  }
  return bad();
}

// The bytes base64 text decodes to, from its length alone (the padding counted out).
std::size_t base64_decoded_size(std::string_view text) {
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::size_t digits = text.size() - padding;
  return digits / 4 * 3 + (digits % 4 == 0 ? 0 : digits % 4 - 1);
}

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(const std::string& text,
                                                                    const std::string& command) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::unexpected(command + ": `bodyBase64` is not valid base64");
  out.resize(len);
  return out;
}

// A request as its arguments give it. A body posted beforehand is only named here: it is taken
// (once, for good) by claim_posted_body, once the request has its place in its window.
struct RequestArgs {
  http::RequestSpec spec;
  std::optional<std::string> body_url;
};

// Reads the arguments of http.fetch and http.request; the scope check comes first, so that
// nothing about a refused URL is looked at further.
std::expected<RequestArgs, std::string> read_request_args(const Invocation& inv, const json& args) {
  const auto fail = [&](std::string why) {
    return std::unexpected(inv.command + ": " + std::move(why));
  };

  RequestArgs out;
  http::RequestSpec& spec = out.spec;
  auto url = args.find("url");
  if (url == args.end() || !url->is_string()) return fail("`url` must be a string");
  spec.url = url->get<std::string>();
  if (auto allowed = check_http_scope(inv.scopes, spec.url); !allowed)
    return std::unexpected(allowed.error());
  spec.scopes = inv.scopes;

  auto method = args.find("method");
  if (method == args.end() || !method->is_string()) return fail("`method` must be a string");
  spec.method = method->get<std::string>();
  if (!http::is_token(spec.method)) return fail("\"" + spec.method + "\" is not an HTTP method");
  for (auto m : kNormalisedMethods)
    if (http::iequals(m, spec.method)) spec.method = std::string(m);
  for (auto m : kForbiddenMethods)
    if (http::iequals(m, spec.method)) return fail("the method " + spec.method + " is not allowed");

  auto headers = args.find("headers");
  if (headers != args.end() && !headers->is_null()) {
    if (!headers->is_array()) return fail("`headers` must be a list of [name, value] pairs");
    for (const auto& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return fail("`headers` must be a list of [name, value] pairs");
      const auto& name = pair[0].get_ref<const std::string&>();
      const auto& value = pair[1].get_ref<const std::string&>();
      if (!http::is_token(name)) return fail("\"" + name + "\" is not a header name");
      if (!http::is_valid_header_value(value))
        return fail("the value of header " + name + " contains a line break or NUL");
      bool shell_owned = false;
      for (auto owned : kShellOwnedHeaders) shell_owned |= http::iequals(owned, name);
      if (!shell_owned) spec.headers.emplace_back(name, value);
    }
  }

  auto body = args.find("bodyBase64");
  auto posted = args.find("bodyUrl");
  if (posted != args.end() && !posted->is_null()) {
    // A body the page posted to the local origin beforehand: no encoding on the way.
    if (!posted->is_string()) return fail("`bodyUrl` must be a string or null");
    if (body != args.end() && !body->is_null())
      return fail("give either `bodyBase64` or `bodyUrl`, not both");
    if (spec.method == "GET" || spec.method == "HEAD")
      return fail("a " + spec.method + " request cannot have a body");
    out.body_url = posted->get<std::string>();
  } else if (body != args.end() && !body->is_null()) {
    if (!body->is_string()) return fail("`bodyBase64` must be a string or null");
    if (spec.method == "GET" || spec.method == "HEAD")
      return fail("a " + spec.method + " request cannot have a body");
    // A body inline is bound like a posted one, and refused before it is decoded.
    if (base64_decoded_size(body->get_ref<const std::string&>()) > limits::kMaxUploadBytes)
      return fail("the body is larger than the " +
                  std::to_string(limits::kMaxUploadBytes / limits::kMiB) +
                  " MiB a request may carry; nothing was sent");
    auto bytes = decode_base64(body->get_ref<const std::string&>(), inv.command);
    if (!bytes) return std::unexpected(bytes.error());
    spec.body = std::move(*bytes);
  } else if (spec.method == "POST" || spec.method == "PUT" || spec.method == "PATCH") {
    spec.body.emplace();  // sent with "Content-Length: 0", as a browser does
  }

  auto timeout = args.find("connectTimeoutMs");
  if (timeout != args.end() && !timeout->is_null()) {
    const double ms = timeout->is_number() ? timeout->get<double>() : -1;
    if (!(ms > 0) || !std::isfinite(ms))
      return fail("`connectTimeoutMs` must be a positive number of milliseconds");
    spec.connect_timeout = std::min(
        kMaxConnectTimeout, std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(ms))));
  }
  return out;
}

// Takes the body a request names by `bodyUrl` for its window; the body is gone from then on.
std::expected<void, std::string> claim_posted_body(const Invocation& inv, RequestArgs& request,
                                                   BodyOffers* uploads) {
  if (!request.body_url) return {};
  auto bytes = uploads ? uploads->claim_upload(*request.body_url, inv.window_label) : std::nullopt;
  if (!bytes)
    return std::unexpected(inv.command + ": `bodyUrl` names no body posted by this window");
  request.spec.body = std::move(*bytes);
  return {};
}

// A responder that may be called from any thread: the answer travels to the UI thread.
std::function<void(Reply)> reply_on_ui(App& app, Invocation& inv) {
  return [app = &app, respond = std::move(inv.respond)](Reply reply) mutable {
    app->post_to_ui([respond = std::move(respond), reply = std::move(reply)]() mutable {
      respond(std::move(reply));
    });
  };
}

std::string head_json(std::uint64_t rid, const http::ResponseHead& head) {
  nlohmann::ordered_json headers = nlohmann::ordered_json::array();
  for (const auto& [name, value] : head.headers) headers.push_back({name, value});
  nlohmann::ordered_json out;
  out["status"] = head.status;
  out["statusText"] = head.status_text;
  out["url"] = head.url;
  out["headers"] = std::move(headers);
  out["rid"] = rid;
  return dump(out);
}

using Handler =
    std::function<void(App&, Invocation&, std::uint64_t rid, std::function<void(Reply)> reply)>;

std::function<void(http::DoneResult)> null_answer(std::function<void(Reply)> reply) {
  return [reply = std::move(reply)](http::DoneResult r) {
    if (!r) return reply(std::unexpected(r.error()));
    reply(Answer::from_json("null"));
  };
}

// ---- http.request: one answer with the head and the body (or the body's URL) ------------------

// Arguments up to this size are read on the UI thread; larger ones on a worker.
constexpr std::size_t kReadOnUiThread = 8 * 1024;

// Bodies announced at this size or less come inline in the answer; larger or unannounced ones
// stream from a one-time URL of the local origin.
constexpr std::size_t kInlineBodyLimit = 64 * 1024;

// Statuses whose responses have no body, as in the browser's fetch.
bool null_body_status(long status) {
  return status == 101 || status == 103 || status == 204 || status == 205 || status == 304;
}

std::optional<std::uint64_t> content_length(const http::ResponseHead& head) {
  for (const auto& [name, value] : head.headers) {
    if (!http::iequals(name, "content-length")) continue;
    if (value.empty() || value.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
  }
  return std::nullopt;
}

// Bytes as a string of the code points 0-255, one per byte, in UTF-8: JSON text can carry any
// bytes this way and the page turns each character back into its byte.
std::string latin1_text(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (std::uint8_t b : bytes) {
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

nlohmann::ordered_json head_object(const http::ResponseHead& head) {
  nlohmann::ordered_json headers = nlohmann::ordered_json::array();
  for (const auto& [name, value] : head.headers) headers.push_back({name, value});
  nlohmann::ordered_json out;
  out["status"] = head.status;
  out["statusText"] = head.status_text;
  out["url"] = head.url;
  out["headers"] = std::move(headers);
  return out;
}

// The answer with an inline body: as text when it is UTF-8 (the page encodes it back to the same
// bytes), else one character per byte.
std::string inline_answer(nlohmann::ordered_json out, const std::vector<std::uint8_t>& body) {
  try {
    out["bodyText"] = std::string(body.begin(), body.end());
    return out.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::type_error&) {
    out.erase("bodyText");
    out["bodyLatin1"] = latin1_text(body);
    return dump(out);
  }
}

// A response body pulled from the engine as the page reads it. Dropping it stops the transfer.
class EngineBody final : public BodySource {
 public:
  EngineBody(std::shared_ptr<http::Engine> engine, App& app, std::uint64_t rid,
             std::vector<std::uint8_t> prefix)
      : engine_(std::move(engine)), app_(app), rid_(rid), prefix_(std::move(prefix)) {}
  ~EngineBody() override {
    engine_->cancel_body(rid_, [](http::DoneResult) {});
  }

  void read(std::function<void(Chunk)> done) override {
    if (!prefix_.empty()) return done(std::exchange(prefix_, {}));
    engine_->read_body(rid_, [app = &app_, done = std::move(done)](http::ChunkResult&& c) mutable {
      app->post_to_ui([done = std::move(done), c = std::move(c)]() mutable { done(std::move(c)); });
    });
  }

 private:
  std::shared_ptr<http::Engine> engine_;
  App& app_;
  std::uint64_t rid_;
  std::vector<std::uint8_t> prefix_;
};

// Opens a request for the page `page` of `label`, or answers the refusal. In this order: the
// place (the page must still be there, the window under its bound), then the posted body (so
// that a refusal leaves it), then the engine's request, bound to the place; a page that went in
// between finds no request to cancel, so the binding's refusal cancels it here.
std::expected<std::uint64_t, std::string> open_request(http::Engine& engine, Transfers& transfers,
                                                       BodyOffers* uploads, const Invocation& inv,
                                                       std::uint64_t page, RequestArgs request,
                                                       bool addressable) {
  auto slot = transfers.admit(inv.window_label, page, addressable, inv.command);
  if (!slot) return std::unexpected(std::move(slot.error()));
  if (auto claimed = claim_posted_body(inv, request, uploads); !claimed)
    return std::unexpected(claimed.error());
  // The place rides with the engine's request, so it ends when the engine lets go of it; the end
  // of the body, which the engine may keep for the reader after that, keeps the id the page's.
  const std::uint64_t rid = engine.create(std::move(request.spec), *slot,
                                          http::Reader{inv.window_label, (*slot)->end_hold()});
  if (!(*slot)->bind(rid)) {
    engine.cancel(rid, [](http::DoneResult) {});
    return std::unexpected(page_gone_refusal(inv.command));
  }
  return rid;
}

// The four commands on a request that http.fetch opened: read the id on the UI thread, refuse
// an id that another window (or an earlier page of this one) opened, answer from the engine's
// thread through the UI thread.
CommandHandler on_request(std::shared_ptr<Transfers> transfers, Handler handler) {
  return
      [transfers = std::move(transfers), handler = std::move(handler)](App& app, Invocation& inv) {
        auto args = parse_args(inv);
        if (!args) return inv.respond(std::unexpected(args.error()));
        auto rid = rid_arg(*args, inv.command);
        if (!rid) return inv.respond(std::unexpected(rid.error()));
        if (!transfers->owns(inv.window_label, *rid))
          return inv.respond(std::unexpected(inv.command + ": `rid` " + std::to_string(*rid) +
                                             " names no request of this window"));
        handler(app, inv, *rid, reply_on_ui(app, inv));
      };
}

// Requests of http.request by the page's handle, so that the page can cancel one before its
// answer names anything. Handles are per window.
class Handles {
 public:
  // Binds a new request; false when the page cancelled it already.
  bool bind(const std::string& key, std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    if (cancelled_.erase(key)) return false;
    bound_[key] = rid;
    return true;
  }
  void unbind(const std::string& key) {
    std::lock_guard lock(mutex_);
    bound_.erase(key);
  }
  // Forgets every handle of a window whose page went.
  void drop_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    const std::string prefix = label + '\n';
    std::erase_if(bound_, [&](const auto& e) { return e.first.starts_with(prefix); });
    std::erase_if(cancelled_, [&](const auto& k) { return k.starts_with(prefix); });
  }
  // The request to cancel, or none when it is not bound yet (or any more).
  std::optional<std::uint64_t> cancel(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (auto it = bound_.find(key); it != bound_.end()) {
      const auto rid = it->second;
      bound_.erase(it);
      return rid;
    }
    // A cancel that overtook its request; remembered for a while, not for ever.
    if (cancelled_.size() >= 256) cancelled_.clear();
    cancelled_.insert(key);
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::uint64_t> bound_;
  std::set<std::string> cancelled_;
};

std::expected<std::string, std::string> handle_key(const Invocation& inv, const json& args) {
  auto it = args.find("handle");
  if (it == args.end() || !it->is_string() || it->get_ref<const std::string&>().empty() ||
      it->get_ref<const std::string&>().size() > 128)
    return std::unexpected(inv.command + ": `handle` must be a short non-empty string");
  return inv.window_label + '\n' + it->get<std::string>();
}

// One http.request from its head to its answer. Callbacks of the engine run on its thread; the
// answer goes out on the UI thread.
class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(std::shared_ptr<http::Engine> engine, std::shared_ptr<Handles> handles,
           std::shared_ptr<Transfers> transfers, std::uint64_t page, App& app, Invocation& inv,
           std::string key, std::uint64_t rid)
      : engine_(std::move(engine)),
        handles_(std::move(handles)),
        transfers_(std::move(transfers)),
        page_(page),
        app_(app),
        owner_(inv.window_label),
        respond_(std::move(inv.respond)),
        key_(std::move(key)),
        rid_(rid) {}

  void on_head(http::HeadResult head) {
    // A failed request is let go by the engine itself (and its window's place with it).
    if (!head) return answer(std::unexpected(head.error()));
    head_ = head_object(*head);
    if (method_is_head_ || null_body_status(head->status)) {
      if (auto engine = engine_.lock()) engine->cancel_body(rid_, [](http::DoneResult) {});
      return answer(Answer::from_json(dump(head_)));
    }
    const auto length = content_length(*head);
    if (length && *length <= kInlineBodyLimit) return read_more();
    stream();
  }

  bool method_is_head_ = false;

 private:
  void read_more() {
    auto engine = engine_.lock();
    if (!engine) return;
    engine->read_body(rid_, [self = shared_from_this()](http::ChunkResult&& chunk) {
      if (!chunk) return self->answer(std::unexpected(chunk.error()));
      if (chunk->empty())
        return self->answer(Answer::from_json(inline_answer(std::move(self->head_), self->body_)));
      self->body_.insert(self->body_.end(), chunk->begin(), chunk->end());
      // A decoded body may outgrow what its head announced: it streams from here on.
      if (self->body_.size() > kInlineBodyLimit) return self->stream();
      self->read_more();
    });
  }

  void stream() {
    app_.post_to_ui([self = shared_from_this()] {
      auto* offers = self->app_.try_state<BodyOffers>();
      auto engine = self->engine_.lock();
      if (!engine) return;
      // The page went while the head was on its way (its request is cancelled with it): no body
      // is kept for a reader that is not there.
      if (self->transfers_->page_of(self->owner_) != self->page_)
        return self->respond(std::unexpected(page_gone_refusal("http.request")));
      auto source = std::make_unique<EngineBody>(std::move(engine), self->app_, self->rid_,
                                                 std::exchange(self->body_, {}));
      if (!offers) {
        self->respond(
            std::unexpected(std::string("http.request: streamed bodies are not available")));
        return;
      }
      self->head_["bodyUrl"] = offers->offer(self->owner_, std::move(source));
      self->respond(Answer::from_json(dump(self->head_)));
    });
  }

  void answer(Reply reply) {
    app_.post_to_ui([self = shared_from_this(), reply = std::move(reply)]() mutable {
      self->respond(std::move(reply));
    });
  }

  // UI thread.
  void respond(Reply reply) {
    handles_->unbind(key_);
    if (respond_) std::exchange(respond_, nullptr)(std::move(reply));
  }

  // Not owned: the exchange often ends on the engine's own thread, which must not be the one
  // to drop the engine (its destructor joins that thread).
  std::weak_ptr<http::Engine> engine_;
  std::shared_ptr<Handles> handles_;
  std::shared_ptr<Transfers> transfers_;
  std::uint64_t page_;
  App& app_;
  std::string owner_;
  std::function<void(Reply)> respond_;
  std::string key_;
  std::uint64_t rid_;
  nlohmann::ordered_json head_;
  std::vector<std::uint8_t> body_;
};

}  // namespace

Plugin make_http_plugin(std::shared_ptr<Transfers> transfers) {
  auto engine = std::make_shared<http::Engine>();
  Plugin plugin;
  plugin.name = "http";
  plugin.init = [](App&) -> std::expected<void, std::string> {
    http::ensure_curl_initialised();  // before any worker thread touches curl
    return {};
  };

  // Every transfer of a window, from both ways of making a request (and the application's
  // downloads, under their own bound, when it shares the registry).
  if (!transfers) transfers = std::make_shared<Transfers>();

  plugin.commands["http.fetch"] = [engine, transfers](App& app, Invocation& inv) {
    const auto page = transfers->page_of(inv.window_label);
    // A request body arrives as base64 inside the JSON text: read it on a worker.
    auto reply = reply_on_ui(app, inv);
    runtime::spawn([engine, transfers, page, app = &app, inv = std::move(inv),
                    reply = std::move(reply)]() mutable {
      auto args = parse_args(inv);
      if (!args) return reply(std::unexpected(args.error()));
      auto request = read_request_args(inv, *args);
      if (!request) return reply(std::unexpected(request.error()));
      auto rid = open_request(*engine, *transfers, app->try_state<BodyOffers>(), inv, page,
                              std::move(*request), true);
      if (!rid) return reply(std::unexpected(rid.error()));
      reply(Answer::from_json(std::to_string(*rid)));
    });
  };

  // The whole exchange in one command: the answer carries the head and either the body (small
  // announced bodies) or the one-time URL it streams from.
  auto handles = std::make_shared<Handles>();
  plugin.commands["http.request"] = [engine, handles, transfers](App& app, Invocation& inv) {
    const bool small = inv.args_json.size() <= kReadOnUiThread;
    const auto page = transfers->page_of(inv.window_label);
    const std::string inv_label = inv.window_label;
    auto start = [engine, handles, transfers, page, app = &app, inv = std::move(inv)]() mutable {
      const auto fail = [&](std::string text) {
        app->post_to_ui([respond = std::move(inv.respond), text = std::move(text)]() mutable {
          respond(std::unexpected(std::move(text)));
        });
      };
      auto args = parse_args(inv);
      if (!args) return fail(args.error());
      auto key = handle_key(inv, *args);
      if (!key) return fail(key.error());
      auto request = read_request_args(inv, *args);
      if (!request) return fail(request.error());
      const bool is_head = request->spec.method == "HEAD";
      auto rid = open_request(*engine, *transfers, app->try_state<BodyOffers>(), inv, page,
                              std::move(*request), false);
      if (!rid) return fail(rid.error());
      if (!handles->bind(*key, *rid)) {
        engine->cancel(*rid, [](http::DoneResult) {});
        return fail(inv.command + ": the request was cancelled");
      }
      auto exchange =
          std::make_shared<Exchange>(engine, handles, transfers, page, *app, inv, *key, *rid);
      exchange->method_is_head_ = is_head;
      engine->send(*rid, [exchange](http::HeadResult head) { exchange->on_head(std::move(head)); });
    };
    // Small arguments (most requests) are read here at once: a hop to a worker would cost more
    // than reading them. Larger ones (a body inside them) are read on a worker.
    auto go = [small, start = std::move(start)]() mutable {
      if (small) return start();
      runtime::spawn(std::move(start));
    };
    // After the window's stores that came before it (a change stored before its request goes).
    if (auto* fences = app.try_state<WriteFences>()) return fences->after(inv_label, std::move(go));
    go();
  };

  // A page that goes takes its transfers with it (its held bodies go with the one-time bodies).
  plugin.page_gone = [engine, handles, transfers](App&, const std::string& label) {
    handles->drop_window(label);
    for (auto rid : transfers->page_gone(label)) engine->cancel(rid, [](http::DoneResult) {});
  };

  plugin.commands["http.request_cancel"] = [engine, handles](App&, Invocation& inv) {
    auto args = parse_args(inv);
    if (!args) return inv.respond(std::unexpected(args.error()));
    auto key = handle_key(inv, *args);
    if (!key) return inv.respond(std::unexpected(key.error()));
    if (auto rid = handles->cancel(*key)) engine->cancel(*rid, [](http::DoneResult) {});
    inv.respond(Answer::from_json("null"));
  };

  plugin.commands["http.fetch_send"] = on_request(
      transfers, [engine](App&, Invocation&, std::uint64_t rid, std::function<void(Reply)> reply) {
        engine->send(rid, [rid, reply = std::move(reply)](http::HeadResult head) {
          if (!head) return reply(std::unexpected(head.error()));
          reply(Answer::from_json(head_json(rid, *head)));
        });
      });

  plugin.commands["http.fetch_read_body"] = on_request(
      transfers, [engine](App&, Invocation&, std::uint64_t rid, std::function<void(Reply)> reply) {
        engine->read_body(rid, [reply = std::move(reply)](http::ChunkResult&& chunk) {
          if (!chunk) return reply(std::unexpected(chunk.error()));
          reply(Answer::raw(std::move(*chunk)));
        });
      });

  plugin.commands["http.fetch_cancel"] = on_request(
      transfers, [engine](App&, Invocation&, std::uint64_t rid, std::function<void(Reply)> reply) {
        engine->cancel(rid, null_answer(std::move(reply)));
      });

  plugin.commands["http.fetch_cancel_body"] = on_request(
      transfers, [engine](App&, Invocation&, std::uint64_t rid, std::function<void(Reply)> reply) {
        engine->cancel_body(rid, null_answer(std::move(reply)));
      });

  return plugin;
}

}  // namespace fw
