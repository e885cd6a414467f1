// The floor the program is measured against: a bare GTK + WebKitGTK program with two views (the
// second one hidden, as the program's quick-add window is) whose page comes from a custom scheme.
// Nothing of the program is linked in.
//
//   bench_bare_webkit                 exits as soon as the first view's page has loaded
//   bench_bare_webkit --stay          keeps running (memory and idle CPU are read from outside)
//   bench_bare_webkit --fetch-mib N   the page fetches N MiB from the scheme; prints the median ms
//   bench_bare_webkit --reply-kib N   the page posts N KiB to a script-message handler that
//                                     replies with a short string; prints the median ms
//   bench_bare_webkit --get-url URL   the page GETs the small JSON answer at URL with fetch() and
//                                     parses it, again and again; prints the median ms per request
//   bench_bare_webkit --peak-mib N    after 5 s of idling the page fetches N MiB once from the
//                                     scheme and keeps the ArrayBuffer; prints "done" (the memory
//                                     growth is read from outside)
//   bench_bare_webkit --serve DIR     serves the files of DIR (a built front end) instead of its
//   own
//                                     page and prints the first contentful paint of the first
//                                     view, in ms after its navigation started
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum class Mode { load, stay, fetch, reply, get, peak, serve };
Mode mode = Mode::load;
long amount = 0;
std::string serve_dir;
std::string get_url;

const char* kPage = R"(<!doctype html><html><head><meta charset=utf-8><title>Baseline</title></head>
<body><div id=root>Baseline</div><script>
const median = (xs) => { xs.sort((a, b) => a - b); return xs[xs.length >> 1]; };
const report = (ms) => window.webkit.messageHandlers.bench.postMessage(String(ms));
async function fetchBench(mib) {
  const times = [];
  for (let i = 0; i < 11; i++) {
    const t0 = performance.now();
    const buf = await (await fetch('app://localhost/bytes/' + mib)).arrayBuffer();
    if (buf.byteLength !== mib * 1048576) return report('wrong size ' + buf.byteLength);
    times.push(performance.now() - t0);
  }
  report(median(times.slice(1)));
}
async function replyBench(kib) {
  const text = 'x'.repeat(kib * 1024);
  const h = window.webkit.messageHandlers.echo;
  // The page's clock is coarse (1 ms): small messages are timed in batches.
  const batch = kib < 64 ? 20 : 1;
  const times = [];
  for (let i = 0; i < 31; i++) {
    const t0 = performance.now();
    for (let j = 0; j < batch; j++) await h.postMessage({ args: text });
    times.push((performance.now() - t0) / batch);
  }
  report(median(times.slice(1)));
}
async function getBench(url) {
  const once = async () => {
    const res = await fetch(url);
    if (!res.ok) throw new Error('status ' + res.status);
    return res.json();
  };
  try {
    await once(); // warm-up: the connection
    // The page's clock is coarse (1 ms): requests are timed in batches.
    const batch = 10;
    const times = [];
    for (let i = 0; i < 31; i++) {
      const t0 = performance.now();
      for (let j = 0; j < batch; j++) await once();
      times.push((performance.now() - t0) / batch);
    }
    report(median(times.slice(1)));
  } catch (e) {
    report('the GET failed: ' + e);
  }
}
async function peakBench(mib) {
  await new Promise((resolve) => setTimeout(resolve, 5000));
  window.kept = await (await fetch('app://localhost/bytes/' + mib)).arrayBuffer();
  await new Promise((resolve) => setTimeout(resolve, 1000));
  report(window.kept.byteLength === mib * 1048576 ? 'done' : 'wrong size');
}
const q = new URLSearchParams(location.search);
if (q.has('peak')) peakBench(Number(q.get('peak')));
if (q.has('fetch')) fetchBench(Number(q.get('fetch')));
if (q.has('reply')) replyBench(Number(q.get('reply')));
if (q.has('get')) getBench(q.get('get'));
</script></body></html>)";

void respond(WebKitURISchemeRequest* request, GBytes* bytes, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

const char* type_of(const std::string& path) {
  const auto ends = [&](const char* e) { return path.ends_with(e); };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

void on_scheme(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (mode == Mode::serve) {
    // The same files the program serves, read from disk.
    std::string file = serve_dir + (path == "/" ? "/index.html" : path);
    if (file.find("..") != std::string::npos) file = serve_dir + "/index.html";
    gchar* data = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(file.c_str(), &data, &size, nullptr)) {
      file = serve_dir + "/index.html";
      g_file_get_contents(file.c_str(), &data, &size, nullptr);
    }
    GBytes* bytes = g_bytes_new_take(data, size);
    respond(request, bytes, type_of(file));
    g_bytes_unref(bytes);
    return;
  }
  if (path.starts_with("/bytes/")) {
    const std::size_t n = std::strtoul(path.c_str() + 7, nullptr, 10) << 20;
    auto* data = static_cast<char*>(g_malloc(n));
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 131);
    GBytes* bytes = g_bytes_new_take(data, n);
    respond(request, bytes, "application/octet-stream");
    g_bytes_unref(bytes);
    return;
  }
  GBytes* bytes = g_bytes_new_static(kPage, std::strlen(kPage));
  respond(request, bytes, "text/html");
  g_bytes_unref(bytes);
}

gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
  // Reads the argument the way a shell must (into its own memory) and answers briefly.
  JSCValue* args = jsc_value_object_get_property(value, "args");
  char* text = jsc_value_to_string(args);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "null");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(text);
  g_object_unref(args);
  return TRUE;
}

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("%s\n", text);
  std::fflush(stdout);
  std::_Exit(0);
}

WebKitWebView* new_view(WebKitWebContext* ctx) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "echo", nullptr);
  g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(on_report), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "bench");
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  return view;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--stay") mode = Mode::stay;
    if (a == "--fetch-mib" && i + 1 < argc) mode = Mode::fetch, amount = std::atol(argv[++i]);
    if (a == "--reply-kib" && i + 1 < argc) mode = Mode::reply, amount = std::atol(argv[++i]);
    if (a == "--get-url" && i + 1 < argc) mode = Mode::get, get_url = argv[++i];
    if (a == "--peak-mib" && i + 1 < argc) mode = Mode::peak, amount = std::atol(argv[++i]);
    if (a == "--serve" && i + 1 < argc) mode = Mode::serve, serve_dir = argv[++i];
  }
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(ctx, "app", on_scheme, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "app");

  GtkWidget* main_win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(main_win), 1200, 820);
  WebKitWebView* main_view = new_view(ctx);
  if (mode == Mode::serve) {
    // Reports the first contentful paint of the page, whatever the page is.
    const char* probe = R"(new PerformanceObserver((list) => {
  for (const e of list.getEntries())
    if (e.name === 'first-contentful-paint')
      window.webkit.messageHandlers.bench.postMessage(String(e.startTime));
}).observe({ type: 'paint', buffered: true });)";
    WebKitUserScript* script =
        webkit_user_script_new(probe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(main_view),
                                           script);
    webkit_user_script_unref(script);
  }
  gtk_container_add(GTK_CONTAINER(main_win), GTK_WIDGET(main_view));
  if (mode == Mode::load) {
    g_signal_connect(main_view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer) {
                       if (ev == WEBKIT_LOAD_FINISHED) std::_Exit(0);
                     }),
                     nullptr);
  }
  std::string url = "app://localhost/index.html";
  if (mode == Mode::fetch) url += "?fetch=" + std::to_string(amount);
  if (mode == Mode::reply) url += "?reply=" + std::to_string(amount);
  if (mode == Mode::peak) url += "?peak=" + std::to_string(amount);
  if (mode == Mode::get) {
    gchar* escaped = g_uri_escape_string(get_url.c_str(), nullptr, FALSE);
    url += std::string("?get=") + escaped;
    g_free(escaped);
  }
  webkit_web_view_load_uri(main_view, url.c_str());
  gtk_widget_show_all(main_win);

  // The second view: loaded, never shown.
  GtkWidget* quick_win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(quick_win), 640, 120);
  WebKitWebView* quick_view = new_view(ctx);
  gtk_container_add(GTK_CONTAINER(quick_win), GTK_WIDGET(quick_view));
  webkit_web_view_load_uri(quick_view, "app://localhost/index.html");
  gtk_widget_show(GTK_WIDGET(quick_view));
  gtk_widget_realize(quick_win);

  gtk_main();
  return 1;
}
