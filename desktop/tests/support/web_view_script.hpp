// Script in a real web view for tests that run on the GLib main loop.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "framework/linux/glib_ptr.hpp"

namespace veltora::testing {

// Runs the async function body `script` in `view`, turning the main loop until it answers (a
// minute at most), and answers its value as JSON text, "error: " and the script's error, or
// "(no answer)".
inline std::string run_in_view(WebKitWebView* view, const std::string& script) {
  std::optional<std::string> out;
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        fw::glib::Error error;
        fw::glib::Object<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, error.out()));
        *static_cast<std::optional<std::string>*>(data) =
            value ? fw::glib::take_string(jsc_value_to_json(value.get(), 0))
                  : "error: " + error.message();
      },
      &out);
  const gint64 give_up = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  while (!out && g_get_monotonic_time() < give_up) g_main_context_iteration(nullptr, TRUE);
  return out.value_or("(no answer)");
}

// Loads an empty page of the local origin into `view` and turns the main loop until it has loaded
// (a minute at most).
inline void load_local_page(WebKitWebView* view) {
  webkit_web_view_load_html(view, "<!doctype html><title>t</title>", "app://localhost/");
  const gint64 give_up = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  while (webkit_web_view_is_loading(view) && g_get_monotonic_time() < give_up)
    g_main_context_iteration(nullptr, TRUE);
}

}  // namespace veltora::testing
