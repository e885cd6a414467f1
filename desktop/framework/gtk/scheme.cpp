#include "framework/gtk/scheme.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
  if (src.bodies && src.label_of && path) {
    std::string reader = src.label_of(webkit_uri_scheme_request_get_web_view(request));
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
  // A streamed body: its length is not known ahead.
  glib::Object<GInputStream> stream(new_source_stream(std::move(body->source)));
  SchemeResponse response(webkit_uri_scheme_response_new(stream.get(), -1));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), type);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A request body the page posts for a command of its window: read without blocking, kept under a
// one-time URL, which the answer carries as text.
struct Upload {
  glib::Object<WebKitURISchemeRequest> request;
  glib::Object<GOutputStream> sink;
  OneTimeBodies* bodies;
  std::string owner;
};

void upload_read(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Upload> up(static_cast<Upload*>(data));
  glib::Error error;
  if (g_output_stream_splice_finish(up->sink.get(), result, error.out()) < 0) {
    glib::Bytes none(g_bytes_new_static("", 0));
    return finish(up->request.get(), none.get(), 400, "Bad Request", nullptr,
                  common_headers(nullptr));
  }
  glib::Bytes bytes(g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(up->sink.get())));
  auto* url = new std::string(up->bodies->put_upload(up->owner, std::move(bytes)));
  glib::Bytes answer(g_bytes_new_with_free_func(
      url->data(), url->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, url));
  const char* type = "text/plain";
  SoupMessageHeaders* headers = common_headers(type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  finish(up->request.get(), answer.get(), 200, "OK", type, headers);
}

void take_upload(WebKitURISchemeRequest* request, const SchemeSources& src) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string owner;
  if (src.label_of) owner = src.label_of(webkit_uri_scheme_request_get_web_view(request));
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);  // transfer full
  glib::Object<GInputStream> in(body);
  if (!src.bodies || owner.empty() || !method || std::string_view(method) != "POST") {
    glib::Bytes none(g_bytes_new_static("", 0));
    return finish(request, none.get(), 404, "Not Found", nullptr, common_headers(nullptr));
  }
  if (!in) in.reset(g_memory_input_stream_new());  // an empty body
  auto* up = new Upload{glib::ref(request),
                        glib::Object<GOutputStream>(g_memory_output_stream_new_resizable()),
                        src.bodies, std::move(owner)};
  g_output_stream_splice_async(
      up->sink.get(), in.get(),
      static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                            G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr, upload_read, up);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* src = static_cast<const SchemeSources*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (src && path && std::string_view(path) == kUploadPath) return take_upload(request, *src);
  if (src && path && std::string_view(path).starts_with(kBytesPath))
    return serve_body(request, *src);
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
