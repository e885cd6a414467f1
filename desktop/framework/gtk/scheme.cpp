#include "framework/gtk/scheme.hpp"

#include <libsoup/soup.h>

#include <string>
#include <utility>

#include "framework/linux/glib_ptr.hpp"

namespace fw::gtk {
namespace {

using SchemeResponse = glib::Object<WebKitURISchemeResponse>;

void fail(WebKitURISchemeRequest* request, const char* text) {
  glib::Owned<GError, g_error_free> err(
      g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text));
  webkit_uri_scheme_request_finish_error(request, err.get());
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const EmbeddedFileTable*>(data);
  if (!assets) return fail(request, "no embedded files");
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto res = serve_embedded(*assets, uri ? uri : "");
  if (!res) return fail(request, res.error().c_str());

  auto* body = new std::string(std::move(res->body));
  glib::Bytes bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  glib::Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  SchemeResponse response(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  // WebKit takes the type from the response for the page and from the headers for fetch().
  webkit_uri_scheme_response_set_content_type(response.get(), res->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", res->content_type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                              std::string(kLocalOrigin).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const EmbeddedFileTable* assets) {
  webkit_web_context_register_uri_scheme(context, "app", on_request,
                                         const_cast<EmbeddedFileTable*>(assets), nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sec, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "app");
}

}  // namespace fw::gtk
