/*
 * Builds the application context from constants fixed at build time, refusing inputs that fail a
 * check. The inputs are gathered first, then a thread with a larger stack validates them, resolves
 * the access rules and fills in the context while the caller waits. Bad input travels as an error
 * text as far as that thread, which prints it and ends the process with code 101, so a caller that
 * gets a context back has a complete one.
 */
#include "lib/context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

#include <curl/curl.h>

#include "lib/icon.hpp"
#include "veltora/build_config.hpp"
#include "veltora/capability_sources.hpp"

namespace veltora {
namespace {

// Accepts exactly three dot-separated numbers without leading zeros: "1.10.0" passes, while
// "1.02.0", "1.2" and "1.2.3-beta" do not.
bool is_semver(std::string_view v) {
  static const std::regex re(R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$)");
  return std::regex_match(v.begin(), v.end(), re);
}

// The view is copied into a string because curl needs a terminating NUL. With flags 0 curl
// supplies no default scheme, so a text without one is refused.
bool parses_as_url(std::string_view text) {
  CURLU* u = curl_url();
  bool ok = curl_url_set(u, CURLUPART_URL, std::string(text).c_str(), 0) == CURLUE_OK;
  curl_url_cleanup(u);
  return ok;
}

}  // namespace

ContextInputs built_in_context_inputs(const fw::EmbeddedFileTable* assets) {
  ContextInputs in;
  in.product_name = build::kProductName;
  in.version = build::kVersion;
  in.identifier = build::kIdentifier;
  in.dev_server_url = build::kDevServerUrl;
  in.capability_list = build::kCapabilityList;
  in.capability_files = build::kCapabilityFiles;
  in.plugin_settings = build::kPluginSettings;
  // Filled by position: the order must match the fields of `ScopeOrigins`.
  in.origins = fw::ScopeOrigins{std::string(build::kApiOrigin),    std::string(build::kMcpOrigin),
                                std::string(build::kWebAppOrigin), std::string(build::kRootDomain),
                                std::string(build::kDevBackend),   std::string(build::kIdentifier)};
  in.assets = assets;
  return in;
}

std::vector<fw::WindowRecord> window_records() {
  fw::WindowRecord main;
  main.label = "main";
  main.title = "Veltora Tasks";
  main.center = true;
  main.width = 1200;
  main.height = 820;
  main.min_width = 360;
  main.min_height = 480;
  main.decorations = false;

  fw::WindowRecord quick;
  quick.label = "quickadd";
  quick.title = "Quick add";
  quick.center = true;
  quick.width = 520;
  quick.height = 150;
  quick.resizable = false;
  quick.decorations = false;
  quick.transparent = true;
  quick.always_on_top = true;
  quick.skip_taskbar = true;
  // Created hidden, unlike the main window, whose record leaves `visible` at its default.
  quick.visible = false;
  return {main, quick};
}

// The first failed check decides the error, and no context is begun until the access rules have
// resolved.
std::expected<fw::Context, std::string> generate_context(const ContextInputs& in) {
  if (!is_semver(in.version))
    return std::unexpected("the version " + std::string(in.version) + " is not a semantic version");
  if (!parses_as_url(in.dev_server_url))
    return std::unexpected("the development server URL does not parse");
  auto access = fw::resolve_access_rules(in.capability_list, in.capability_files, in.origins,
                                         "linux");
  if (!access) return std::unexpected(access.error());
  fw::Context ctx;
  ctx.product_name = in.product_name;
  ctx.version = in.version;
  ctx.identifier = in.identifier;
  ctx.windows = window_records();
  ctx.access = std::move(*access);
  ctx.plugin_settings_json = in.plugin_settings;
  ctx.assets = in.assets;
  ctx.default_window_icon = default_window_icon_rgba();
  ctx.default_window_icon_size = kDefaultWindowIconSize;
  ctx.branding = {"[veltora-tasks]", "veltora://", "VELTORA_BENCH_EXIT_AFTER_LOAD"};
  return ctx;
}

fw::Context generate_context_on_thread(const ContextInputs& inputs) {
  struct Job {
    const ContextInputs* in;
    // Starts as an error so that no context has to exist before the thread stores its result.
    std::expected<fw::Context, std::string> out = std::unexpected(std::string("not run"));
  } job{&inputs};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        // An exception leaving a thread's start function would terminate the process, so it
        // becomes an ordinary error text here.
        try {
          j->out = generate_context(*j->in);
        } catch (const std::exception& e) {
          j->out = std::unexpected(std::string(e.what()));
        }
        if (!j->out) {
          std::fprintf(stderr, "[veltora-tasks] building the application context failed: %s\n",
                       j->out.error().c_str());
          // `_Exit` runs no exit handlers or destructors and need not flush streams, hence the
          // explicit flush.
          std::fflush(stderr);
          std::_Exit(101);
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::fflush(stderr);
    std::_Exit(101);
  }
  // `job` lives on this stack frame and the thread writes to it, so the frame must not be left
  // before the join.
  pthread_join(thread, nullptr);
  // Holds a value here, since on an error the thread has already ended the process.
  return std::move(*job.out);
}

}  // namespace veltora
