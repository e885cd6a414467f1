// Owning handles for GLib, GObject and GIO values, so that every early return frees what it
// holds. Each handle is a std::unique_ptr whose deleter calls the library's own free function.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

namespace fw::glib {

// Calls `Free` on a non-null pointer.
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const noexcept {
    if (p) Free(p);
  }
};

// A value of type T freed with `Free` (for example Owned<WebKitUserScript,
// webkit_user_script_unref>).
template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

// One reference to a GObject.
template <class T>
using Object = Owned<T, g_object_unref>;

// Adds a reference to an object someone else owns.
template <class T>
Object<T> ref(T* borrowed) {
  return Object<T>(borrowed ? static_cast<T*>(g_object_ref(borrowed)) : nullptr);
}

using Chars = Owned<gchar, g_free>;      // a string freed with g_free
using Strv = Owned<gchar*, g_strfreev>;  // a NULL-terminated string array
using Variant = Owned<GVariant, g_variant_unref>;
using Bytes = Owned<GBytes, g_bytes_unref>;
using Uri = Owned<GUri, g_uri_unref>;
using KeyFile = Owned<GKeyFile, g_key_file_free>;
using MainContext = Owned<GMainContext, g_main_context_unref>;

// A GError received through an out parameter: pass out() to the call, read it afterwards.
class Error {
 public:
  Error() = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() { clear(); }

  GError** out() {
    clear();
    return &error_;
  }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  GError* operator->() const { return error_; }
  // The message, or `fallback` when the call set no error.
  std::string message(const char* fallback = "unknown error") const {
    return error_ && error_->message ? error_->message : fallback;
  }
  void clear() { g_clear_error(&error_); }

 private:
  GError* error_ = nullptr;
};

// A string returned by a call that hands over ownership, as std::string ("" for null).
inline std::string take_string(gchar* owned) {
  Chars held(owned);
  return held ? std::string(held.get()) : std::string();
}

}  // namespace fw::glib
