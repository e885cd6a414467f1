#include "framework/gtk/ipc_channel.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "framework/byte_limits.hpp"
#include "framework/gtk/app.hpp"

namespace fw::gtk {
namespace {

using UserScript = glib::Owned<WebKitUserScript, webkit_user_script_unref>;
using ScriptReply = glib::Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// The script value that carries one answer to the page.
//
// A JSON answer travels as its text, which the page's IPC script parses: an object value would be
// re-serialised on its way to the page and reach it with its keys in no fixed order, while the
// parsed text keeps them exactly as the command wrote them. Raw bytes wait in `bodies` for the
// window that asked, and the answer is an object marked with kBytesMarker naming their one-time
// URL, which the IPC script reads into an ArrayBuffer (a reply value cannot carry one itself, and
// encoding the bytes into the reply costs far more than reading them from the local origin).
glib::Object<JSCValue> answer_value(JSCContext* js, Answer& answer, OneTimeBodies& bodies,
                                    const std::string& window_label) {
  if (!answer.bytes) return glib::Object<JSCValue>(jsc_value_new_string(js, answer.json.c_str()));
  // No bytes (the end of a streamed body) need no read: the marker says so with an empty URL.
  std::string url;
  if (!answer.bytes->empty()) url = bodies.put(window_label, std::move(*answer.bytes));
  answer.bytes.reset();
  glib::Object<JSCValue> value(jsc_value_new_object(js, nullptr, nullptr));
  glib::Object<JSCValue> text(jsc_value_new_string(js, url.c_str()));
  jsc_value_object_set_property(value.get(), kBytesMarker, text.get());
  return value;
}

// Replies exactly once: a command that drops its invocation without answering rejects. An
// answer that comes after the page that asked has gone (an asynchronous command, a request of the
// HTTP plugin) is not the next page's: it goes nowhere, and its bytes are not kept for a reader
// that will never come.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js, OneTimeBodies& bodies,
               std::string window_label, std::shared_ptr<const std::uint64_t> page)
      : reply_(webkit_script_message_reply_ref(reply)),
        js_(glib::ref(js)),
        bodies_(bodies),
        window_label_(std::move(window_label)),
        page_(std::move(page)),
        asked_on_(*page_) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!done_)
      webkit_script_message_reply_return_error_message(reply_.get(), "the command did not answer");
  }

  void send(Reply r) {
    if (done_) return;
    done_ = true;
    if (*page_ != asked_on_) {
      // WebKit still wants its reply ended; the page it would reach is gone.
      webkit_script_message_reply_return_error_message(reply_.get(), "the page has gone");
      return;
    }
    if (!r) {
      webkit_script_message_reply_return_error_message(reply_.get(), r.error().c_str());
      return;
    }
    glib::Object<JSCValue> value = answer_value(js_.get(), *r, bodies_, window_label_);
    if (!value) {
      webkit_script_message_reply_return_error_message(reply_.get(),
                                                       "the answer could not be delivered");
      return;
    }
    webkit_script_message_reply_return_value(reply_.get(), value.get());
  }

 private:
  ScriptReply reply_;
  glib::Object<JSCContext> js_;
  OneTimeBodies& bodies_;
  std::string window_label_;
  std::shared_ptr<const std::uint64_t> page_;
  std::uint64_t asked_on_;
  bool done_ = false;
};

// A property of the message when it is a string, left in the script engine: nothing of it is
// copied out until it has been measured.
glib::Object<JSCValue> string_value(JSCValue* object, const char* name) {
  glib::Object<JSCValue> v(jsc_value_object_get_property(object, name));
  if (!v || !jsc_value_is_string(v.get())) return glib::Object<JSCValue>();
  return v;
}

// A script string's text in UTF-8: a copy.
std::string copy_text(JSCValue* text) { return glib::take_string(jsc_value_to_string(text)); }

// A script string's length in UTF-16 units, read without copying the text out.
std::size_t script_string_length(JSCValue* text) {
  glib::Object<JSCValue> length(jsc_value_object_get_property(text, "length"));
  if (!length || !jsc_value_is_number(length.get())) return 0;
  const double units = jsc_value_to_double(length.get());
  return units > 0 ? static_cast<std::size_t>(units) : 0;
}

// Calls a method of a script string with whole-number arguments.
glib::Object<JSCValue> call_on(JSCValue* text, const char* method, std::size_t a) {
  return glib::Object<JSCValue>(jsc_value_object_invoke_method(
      text, method, G_TYPE_DOUBLE, static_cast<double>(a), G_TYPE_NONE));
}
glib::Object<JSCValue> call_on(JSCValue* text, const char* method, std::size_t a, std::size_t b) {
  return glib::Object<JSCValue>(
      jsc_value_object_invoke_method(text, method, G_TYPE_DOUBLE, static_cast<double>(a),
                                     G_TYPE_DOUBLE, static_cast<double>(b), G_TYPE_NONE));
}

// The units of a script string measured for their UTF-8 size at a time: one slice's copy is all
// that measuring holds at once.
constexpr std::size_t kMeasuredUnits = std::size_t{1} << 20;

// Whether a script string of `units` UTF-16 units takes at most `max_bytes` bytes in UTF-8,
// found without a copy of it. A unit takes one to three bytes (a pair of surrogates four), so
// only a text whose units could pass the bound and that is not all ASCII is measured: one slice
// at a time, each slice's copy dropped before the next is made, and no further than the bound. A
// slice never ends between the two halves of a pair, so that the slices take what the whole text
// takes.
bool utf8_fits(JSCValue* text, std::size_t units, std::size_t max_bytes) {
  if (units > max_bytes) return false;
  if (units <= max_bytes / 3) return true;
  // Text of ASCII alone (a body inline in base64) takes a byte a unit: one scan tells.
  glib::Object<JSCValue> found(
      jsc_value_object_invoke_method(text, "search", G_TYPE_STRING, "[^\\x00-\\x7f]", G_TYPE_NONE));
  if (found && jsc_value_is_number(found.get()) && jsc_value_to_double(found.get()) < 0)
    return true;
  std::size_t bytes = 0;
  for (std::size_t start = 0; start < units;) {
    std::size_t end = std::min(units, start + kMeasuredUnits);
    if (end < units) {
      glib::Object<JSCValue> last = call_on(text, "charCodeAt", end - 1);
      const double code = last ? jsc_value_to_double(last.get()) : 0;
      if (code >= 0xD800 && code <= 0xDBFF) --end;
    }
    glib::Object<JSCValue> slice = call_on(text, "slice", start, end);
    if (!slice || !jsc_value_is_string(slice.get())) return false;
    bytes += copy_text(slice.get()).size();
    if (bytes > max_bytes) return false;
    start = end;
  }
  return true;
}

}  // namespace

// Reads {key, cmd, args} from the script value the page posted. The page's IPC script sends the
// arguments as JSON text (a posted object would arrive with its keys reordered); the text is
// read only after the key and the command name have passed, and the common checks refuse it
// when it is too large, not an object or nested too deeply, before anything parses it. Every
// string is measured before it is copied out of the script engine: a key of another length than
// the launch key's, and a command name longer than limits::kMaxCommandNameBytes, are refused
// uncopied; the argument text is judged from its length (a unit is at least one byte of UTF-8)
// and, when its units could take more bytes than the bound, from its size in UTF-8 measured a
// slice at a time, and again in bytes once it is copied.
std::expected<IpcMessage, std::string> read_message(JSCValue* value, std::string_view key) {
  IpcEnvelope e;
  e.is_object = jsc_value_is_object(value) && !jsc_value_is_array(value);
  if (e.is_object) {
    if (auto text = string_value(value, "key")) {
      if (script_string_length(text.get()) == key.size())
        e.key = copy_text(text.get());
      else
        e.key_wrong_length = true;
    }
    if (auto text = string_value(value, "cmd")) {
      if (script_string_length(text.get()) <= limits::kMaxCommandNameBytes)
        e.cmd = copy_text(text.get());
      else
        e.cmd_too_long = true;
    }
  }
  if (auto head = check_ipc_envelope(e, key); !head) return head;

  glib::Object<JSCValue> args(jsc_value_object_get_property(value, "args"));
  if (args && !jsc_value_is_undefined(args.get()) && !jsc_value_is_null(args.get())) {
    e.args = IpcEnvelope::Args::kOther;
    if (jsc_value_is_string(args.get())) {
      if (!utf8_fits(args.get(), script_string_length(args.get()), limits::kMaxArgumentBytes)) {
        e.args = IpcEnvelope::Args::kTooLarge;
      } else {
        std::string text = copy_text(args.get());
        if (text.starts_with('{') && text.ends_with('}')) {
          e.args = IpcEnvelope::Args::kObject;
          e.args_json = std::move(text);
        }
      }
    }
  }
  return check_ipc_envelope(std::move(e), key);
}

// ---- the channel -----------------------------------------------------------------------------

IpcChannel::IpcChannel(App& app, const AccessTable& access, CommandHandler app_handler)
    : app_(app), router_(access, std::move(app_handler)), key_(make_ipc_key()) {
  add_core_commands(router_);
}

void IpcChannel::add_plugin(const Plugin& plugin) {
  for (const auto& [name, handler] : plugin.commands) router_.add(name, handler);
  page_scripts_.insert(page_scripts_.end(), plugin.page_scripts.begin(), plugin.page_scripts.end());
}

// ---- one window's endpoint -------------------------------------------------------------------

IpcEndpoint::IpcEndpoint(IpcChannel& channel, Window& window)
    : channel_(channel), window_(window), content_manager_(webkit_user_content_manager_new()) {
  WebKitUserContentManager* ucm = content_manager_.get();
  const char* allow[] = {"app://localhost/*", nullptr};
  auto add_script = [&](const std::string& source) {
    UserScript script(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow,
                                             nullptr));
    webkit_user_content_manager_add_script(ucm, script.get());
  };
  // The IPC global first: the plugins' scripts use it.
  add_script(ipc_init_script(channel_.key(), window_.label()));
  for (const std::string& extra : channel_.page_scripts()) add_script(extra);
  refresh_notification_presence();

  const std::string handler_name(kIpcHandlerName);
  const std::string signal = "script-message-with-reply-received::" + handler_name;
  handler_ = g_signal_connect(ucm, signal.c_str(), G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, handler_name.c_str(),
                                                                         nullptr);
}

void IpcEndpoint::refresh_notification_presence() {
  WebKitUserContentManager* ucm = content_manager_.get();
  if (presence_script_) webkit_user_content_manager_remove_script(ucm, presence_script_.get());
  const char* allow[] = {"app://localhost/*", nullptr};
  std::string source = notification_presence_script(channel_.notifications_present());
  presence_script_.reset(
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(ucm, presence_script_.get());
}

IpcEndpoint::~IpcEndpoint() {
  if (handler_) g_signal_handler_disconnect(content_manager_.get(), handler_);
  page_went();  // replies still waiting have no page to reach
}

gboolean IpcEndpoint::on_message(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer self) {
  auto* endpoint = static_cast<IpcEndpoint*>(self);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value),
                                                endpoint->channel_.bodies(),
                                                endpoint->window_.label(), endpoint->page_);
  guarded([&] {
    bool local = is_local_url(endpoint->window_.current_url());
    if (!local) {
      pending->send(
          std::unexpected(std::string("IPC refused: the page is not part of the application")));
      return;
    }
    auto msg = read_message(value, endpoint->channel_.key());
    if (!msg) {
      pending->send(std::unexpected(msg.error()));
      return;
    }
    Invocation inv;
    inv.window_label = endpoint->window_.label();
    inv.command = std::move(msg->cmd);
    inv.args_json = std::move(msg->args_json);
    inv.respond = [pending](Reply r) { pending->send(std::move(r)); };
    endpoint->channel_.router().route(endpoint->channel_.app(), std::move(inv), local);
  });
  return TRUE;
}

// ---- events to pages -------------------------------------------------------------------------

void deliver_event(WebKitWebView* view, std::string_view page_url, std::string_view event,
                   std::string_view payload_json) {
  if (!view || !is_local_url(page_url)) return;
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "name", g_variant_new_string(std::string(event).c_str()));
  g_variant_builder_add(&b, "{sv}", "payload",
                        g_variant_new_string(std::string(payload_json).c_str()));
  std::string body(kDeliverFunctionBody);
  // The call takes the floating arguments.
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, g_variant_builder_end(&b),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace fw::gtk
