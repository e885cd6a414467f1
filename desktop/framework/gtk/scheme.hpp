// GTK 3 + WebKitGTK backend: the local origin. Registers the app:// scheme on a web context as a
// secure, CORS-enabled scheme and answers every request from the embedded front-end files, except
// the one-time byte bodies, which only the window they wait for may read.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "framework/assets.hpp"
#include "framework/gtk/one_time_bodies.hpp"

namespace fw::gtk {

struct SchemeSources {
  const EmbeddedFileTable* assets = nullptr;  // may be null: every file request then fails
  OneTimeBodies* bodies = nullptr;
  // The label of the window whose view made a request; empty for none of ours.
  std::function<std::string(WebKitWebView*)> label_of;
  // The launch key: uploads must carry it (kUploadKeyHeader).
  std::string upload_key;
};

// `sources` outlives the context.
void register_app_scheme(WebKitWebContext* context, const SchemeSources* sources);

}  // namespace fw::gtk
