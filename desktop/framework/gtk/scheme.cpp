#include "framework/gtk/scheme.hpp"

#include <libsoup/soup.h>
#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/byte_limits.hpp"
#include "framework/gtk/source_stream.hpp"
#include "framework/ipc.hpp"
#include "framework/linux/glib_ptr.hpp"

namespace fw::gtk {
namespace {

using SchemeResponse = glib::Object<WebKitURISchemeResponse>;

void fail(WebKitURISchemeRequest* request, const char* text) {
  glib::Owned<GError, g_error_free> err(
      g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text));
  webkit_uri_scheme_request_finish_error(request, err.get());
}

SoupMessageHeaders* common_headers(const char* content_type) {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (content_type) soup_message_headers_append(headers, "Content-Type", content_type);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                              std::string(kLocalOrigin).c_str());
  return headers;
}

void finish(WebKitURISchemeRequest* request, GBytes* bytes, int status, const char* reason,
            const char* content_type, SoupMessageHeaders* headers) {
  glib::Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  SchemeResponse response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  // WebKit takes the type from the response for the page and from the headers for fetch().
  if (content_type) webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A one-time body: 200 with the bytes for the window it waits for, else 404 with none.
void serve_body(WebKitURISchemeRequest* request, const SchemeSources& src) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<OneTimeBodies::Body> body;
  std::string reader;
  if (src.bodies && src.label_of && path) {
    reader = src.label_of(webkit_uri_scheme_request_get_web_view(request));
    if (!reader.empty()) body = src.bodies->take(path, reader);
  }
  if (!body) {
    glib::Bytes none(g_bytes_new_static("", 0));
    return finish(request, none.get(), 404, "Not Found", nullptr, common_headers(nullptr));
  }
  const char* type = "application/octet-stream";
  SoupMessageHeaders* headers = common_headers(type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (body->bytes) return finish(request, body->bytes.get(), 200, "OK", type, headers);
  // A streamed body: its length is not known ahead. WebKit reads a response to its end whether
  // or not the page consumes it, so one response carries one segment; the rest waits under the
  // URL named in kNextSegmentHeader (an empty body there if this segment reaches the end).
  std::string next = OneTimeBodies::new_url();
  src.bodies->offer_end_at(next, reader);
  soup_message_headers_append(headers, kNextSegmentHeader, next.c_str());
  glib::Object<GInputStream> stream(
      new_source_stream(std::move(body->source), limits::kStreamSegmentBytes,
                        [bodies = src.bodies, next, reader](std::unique_ptr<BodySource> rest) {
                          bodies->offer_at(next, reader, std::move(rest));
                        }));
  SchemeResponse response(webkit_uri_scheme_response_new(stream.get(), -1));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), type);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A request body the page posts for a command of its window: read without blocking, kept under a
// one-time URL, which the answer carries as text. Only the page's IPC script posts these, with the
// launch key and plain bytes: WebKit cannot open a Blob body in this process (asking for it
// crashes), so a post without the key, or with a content type (which only forms, typed Blobs
// and text carry), is refused before its body is touched. The post holds its room in the window
// from the start (the length it announces, then the bytes as they arrive) and is refused once it
// would not fit, so that posts read side by side cannot pass the window's bound together.
struct Upload {
  glib::Object<WebKitURISchemeRequest> request;
  glib::Object<GInputStream> in;
  OneTimeBodies::UploadRoom room;
  std::size_t announced = 0;
  std::vector<std::uint8_t> data;
};

constexpr gsize kUploadChunk = 256 * 1024;

void answer_text(WebKitURISchemeRequest* request, int status, const char* reason,
                 std::string text) {
  auto* held = new std::string(std::move(text));
  glib::Bytes bytes(g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held));
  const char* type = "text/plain";
  SoupMessageHeaders* headers = common_headers(type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  finish(request, bytes.get(), status, reason, type, headers);
}

void refuse_upload(Upload& up, std::string why) {
  g_input_stream_close_async(up.in.get(), G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
  answer_text(up.request.get(), 413, "Payload Too Large", std::move(why));
}

void upload_read(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Upload> up(static_cast<Upload*>(data));
  glib::Error error;
  glib::Bytes chunk(g_input_stream_read_bytes_finish(up->in.get(), result, error.out()));
  if (!chunk)
    return answer_text(up->request.get(), 400, "Bad Request", "the body could not be read");
  const gsize n = g_bytes_get_size(chunk.get());
  if (n > 0) {
    if (up->data.size() + n > up->announced)
      return refuse_upload(*up, "the body is longer than it announced");
    const auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk.get(), nullptr));
    up->data.insert(up->data.end(), bytes, bytes + n);
    GInputStream* in = up->in.get();
    g_input_stream_read_bytes_async(in, kUploadChunk, G_PRIORITY_DEFAULT, nullptr, upload_read,
                                    up.release());
    return;
  }
  g_input_stream_close_async(up->in.get(), G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
  if (up->data.size() != up->announced)
    return answer_text(up->request.get(), 400, "Bad Request",
                       "the body is shorter than it announced");
  auto url = up->room.keep(std::move(up->data));
  if (!url) return answer_text(up->request.get(), 413, "Payload Too Large", std::move(url.error()));
  answer_text(up->request.get(), 200, "OK", std::move(*url));
}

bool carries_key(SoupMessageHeaders* headers, const std::string& key) {
  if (key.empty()) return false;
  const char* given = headers ? soup_message_headers_get_one(headers, kUploadKeyHeader) : nullptr;
  return given && std::strlen(given) == key.size() &&
         sodium_memcmp(given, key.data(), key.size()) == 0;
}

// The length the page's IPC script announces for its post (kUploadLengthHeader); none when
// missing or not a plain decimal number.
std::optional<std::size_t> announced_length(SoupMessageHeaders* headers) {
  const char* text = headers ? soup_message_headers_get_one(headers, kUploadLengthHeader) : nullptr;
  if (!text || !*text || std::strlen(text) > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(*c - '0');
  }
  if (n > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  return static_cast<std::size_t>(n);
}

void take_upload(WebKitURISchemeRequest* request, const SchemeSources& src) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string owner;
  if (src.label_of) owner = src.label_of(webkit_uri_scheme_request_get_web_view(request));
  if (!src.bodies || owner.empty() || !method || std::string_view(method) != "POST") {
    glib::Bytes none(g_bytes_new_static("", 0));
    return finish(request, none.get(), 404, "Not Found", nullptr, common_headers(nullptr));
  }
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!carries_key(headers, src.upload_key))
    return answer_text(request, 403, "Forbidden",
                       "uploads go through the page's IPC script, as plain bytes");
  if (headers && soup_message_headers_get_one(headers, "Content-Type"))
    return answer_text(request, 415, "Unsupported Media Type",
                       "uploads are plain bytes: a body with a content type is refused");
  // Refused from its length, before any of it is read.
  const auto announced = announced_length(headers);
  if (!announced) return answer_text(request, 400, "Bad Request", "an upload announces its length");
  auto room = src.bodies->start_upload(owner, *announced);
  if (!room) return answer_text(request, 413, "Payload Too Large", std::move(room.error()));
  glib::Object<GInputStream> in(webkit_uri_scheme_request_get_http_body(request));  // transfer full
  if (!in) in.reset(g_memory_input_stream_new());                                   // an empty body
  auto* up = new Upload{glib::ref(request), std::move(in), std::move(*room), *announced, {}};
  up->data.reserve(*announced);  // within the upload bound: start_upload checked it
  GInputStream* stream = up->in.get();
  g_input_stream_read_bytes_async(stream, kUploadChunk, G_PRIORITY_DEFAULT, nullptr, upload_read,
                                  up);
}

// A DELETE of a one-time URL: the page's IPC script no longer wants what waits there, so it goes
// now instead of holding its room in the window until it expires. That is a kept upload whose
// page aborted it while the post was under way, or the rest of a streamed body whose reader let
// go (its transfer ends here instead of going on into another segment). Only the window the body
// waits for can drop it; anything else is left as it is. Answers 204 either way.
void drop_body(WebKitURISchemeRequest* request, std::string_view path, const SchemeSources& src) {
  if (src.bodies && src.label_of) {
    const std::string owner = src.label_of(webkit_uri_scheme_request_get_web_view(request));
    if (!owner.empty() &&
        !src.bodies->claim_upload(std::string(kLocalOrigin) + std::string(path), owner))
      src.bodies->take(path, owner);  // dropped here, with the transfer behind it
  }
  glib::Bytes none(g_bytes_new_static("", 0));
  finish(request, none.get(), 204, "No Content", nullptr, common_headers(nullptr));
}

bool is_method(WebKitURISchemeRequest* request, std::string_view name) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  return method && std::string_view(method) == name;
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* src = static_cast<const SchemeSources*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (src && path && std::string_view(path) == kUploadPath) return take_upload(request, *src);
  if (src && path && std::string_view(path).starts_with(kBytesPath)) {
    if (is_method(request, "DELETE")) return drop_body(request, path, *src);
    return serve_body(request, *src);
  }
  if (!src || !src->assets) return fail(request, "no embedded files");
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto res = serve_embedded(*src->assets, uri ? uri : "");
  if (!res) return fail(request, res.error().c_str());

  auto* body = new std::string(std::move(res->body));
  glib::Bytes bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  finish(request, bytes.get(), 200, "OK", res->content_type.c_str(),
         common_headers(res->content_type.c_str()));
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const SchemeSources* sources) {
  webkit_web_context_register_uri_scheme(context, "app", on_request,
                                         const_cast<SchemeSources*>(sources), nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sec, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "app");
}

}  // namespace fw::gtk
