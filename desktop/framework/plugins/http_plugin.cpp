#include "framework/plugins/http_plugin.hpp"

#include <sodium.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "framework/http_engine.hpp"
#include "framework/runtime.hpp"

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

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(const std::string& text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::unexpected(std::string("http.fetch: `bodyBase64` is not valid base64"));
  out.resize(len);
  return out;
}

// Reads http.fetch's arguments into a request; the scope check comes first, so that nothing
// about a refused URL is looked at further.
std::expected<http::RequestSpec, std::string> read_fetch_args(const Invocation& inv) {
  auto parsed = parse_args(inv);
  if (!parsed) return std::unexpected(parsed.error());
  const json& args = *parsed;
  const auto fail = [](std::string why) {
    return std::unexpected("http.fetch: " + std::move(why));
  };

  http::RequestSpec spec;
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
  if (body != args.end() && !body->is_null()) {
    if (!body->is_string()) return fail("`bodyBase64` must be a string or null");
    if (spec.method == "GET" || spec.method == "HEAD")
      return fail("a " + spec.method + " request cannot have a body");
    auto bytes = decode_base64(body->get_ref<const std::string&>());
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
  return spec;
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

// The four commands on an existing request: read the id on the UI thread, answer from the
// engine's thread through the UI thread.
CommandHandler on_request(Handler handler) {
  return [handler = std::move(handler)](App& app, Invocation& inv) {
    auto args = parse_args(inv);
    if (!args) return inv.respond(std::unexpected(args.error()));
    auto rid = rid_arg(*args, inv.command);
    if (!rid) return inv.respond(std::unexpected(rid.error()));
    handler(app, inv, *rid, reply_on_ui(app, inv));
  };
}

std::function<void(http::DoneResult)> null_answer(std::function<void(Reply)> reply) {
  return [reply = std::move(reply)](http::DoneResult r) {
    if (!r) return reply(std::unexpected(r.error()));
    reply(Answer::from_json("null"));
  };
}

}  // namespace

Plugin make_http_plugin() {
  auto engine = std::make_shared<http::Engine>();
  Plugin plugin;
  plugin.name = "http";
  plugin.init = [](App&) -> std::expected<void, std::string> {
    http::ensure_curl_initialised();  // before any worker thread touches curl
    return {};
  };

  plugin.commands["http.fetch"] = [engine](App& app, Invocation& inv) {
    // A request body arrives as base64 inside the JSON text: read it on a worker.
    auto reply = reply_on_ui(app, inv);
    runtime::spawn([engine, inv = std::move(inv), reply = std::move(reply)]() mutable {
      auto spec = read_fetch_args(inv);
      if (!spec) return reply(std::unexpected(spec.error()));
      reply(Answer::from_json(std::to_string(engine->create(std::move(*spec)))));
    });
  };

  plugin.commands["http.fetch_send"] =
      on_request([engine](App&, Invocation&, std::uint64_t rid, std::function<void(Reply)> reply) {
        engine->send(rid, [rid, reply = std::move(reply)](http::HeadResult head) {
          if (!head) return reply(std::unexpected(head.error()));
          reply(Answer::from_json(head_json(rid, *head)));
        });
      });

  plugin.commands["http.fetch_read_body"] =
      on_request([engine](App&, Invocation&, std::uint64_t rid, std::function<void(Reply)> reply) {
        engine->read_body(rid, [reply = std::move(reply)](http::ChunkResult&& chunk) {
          if (!chunk) return reply(std::unexpected(chunk.error()));
          reply(Answer::raw(std::move(*chunk)));
        });
      });

  plugin.commands["http.fetch_cancel"] =
      on_request([engine](App&, Invocation&, std::uint64_t rid, std::function<void(Reply)> reply) {
        engine->cancel(rid, null_answer(std::move(reply)));
      });

  plugin.commands["http.fetch_cancel_body"] =
      on_request([engine](App&, Invocation&, std::uint64_t rid, std::function<void(Reply)> reply) {
        engine->cancel_body(rid, null_answer(std::move(reply)));
      });

  return plugin;
}

}  // namespace fw
