// GTK 3 + WebKitGTK backend: the local origin. Registers the app:// scheme on a web context as a
// secure, CORS-enabled scheme and answers every request from the embedded front-end files.
#pragma once

#include <webkit2/webkit2.h>

#include "framework/assets.hpp"

namespace fw::gtk {

// `assets` (may be null: every request then fails) outlives the context.
void register_app_scheme(WebKitWebContext* context, const EmbeddedFileTable* assets);

}  // namespace fw::gtk
