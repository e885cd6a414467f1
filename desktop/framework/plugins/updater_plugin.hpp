// The updater plugin: the page's update check, signed download and install, on top of
// framework/updater. Settings come from the plugin configuration's "updater" entry and are
// checked when the application is built (a bad entry fails the build).
//
// Commands (only `main` is granted them; every answer is JSON, every failure one text):
//   "updater.check" {}
//       -> null when no newer version is announced, else
//          {"version", "currentVersion", "date" (text|null), "body" (notes, text|null), "rid"}
//          `rid` (a number) names the update held for the commands below.
//   "updater.download" {"rid"}              -> null; downloads and verifies the signature
//   "updater.install" {"rid"}               -> null; installs what "updater.download" fetched
//   "updater.download_and_install" {"rid"}  -> null; both in one go
//   "resources.close" {"rid"}               -> null; forgets the update (unknown ids included)
//       and stops its running download, which then fails with a network error
//
// A download reports its progress to the calling window only, as events named like the
// framework's own window events: updater_progress_event(<branding event prefix>, rid), e.g.
// "veltora://updater-progress/<rid>"; listen before invoking:
//   {"event": "Started",  "data": {"contentLength": <bytes> | null}}
//   {"event": "Progress", "data": {"chunkLength": <bytes>}}      (any number of these)
//   {"event": "Finished"}
// "Finished" means the bytes arrived; the signature is checked after it, and nothing is
// installed unless it verifies. The restart afterwards is "process.restart" (process_plugin).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace fw {

struct UpdaterPluginOptions {
  // Trust anchors that replace the system CA store; only tests set this.
  std::string ca_file;
  // The file an install replaces; default: the running program's executable, resolved when the
  // application is built.
  std::optional<std::filesystem::path> executable;
  // The manifest's platform key; default: this build's.
  std::optional<std::string> target;
  // Test builds only: an environment variable that may name a file of updater::TestSettings,
  // which then replace the configured endpoints and key and the system CA store. Empty (every
  // build meant for users): nothing is read.
  std::string test_settings_variable;
};

Plugin make_updater_plugin(UpdaterPluginOptions options = {});

std::string updater_progress_event(std::string_view event_prefix, std::uint32_t rid);

}  // namespace fw
