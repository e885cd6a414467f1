#include "lib/shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "framework/assets.hpp"
#include "fetchbytes/fetch_bytes.hpp"
#include "lib/app_state.hpp"
#include "lib/context.hpp"
#include "lib/deep_link.hpp"
#include "lib/dispatch.hpp"
#include "lib/hotkey.hpp"
#include "lib/plugins.hpp"
#include "lib/sign_in.hpp"
#include "lib/startup.hpp"
#include "lib/toast.hpp"
#include "lib/windows.hpp"
#include "framework/linux/single_instance.hpp"
#include "framework/plugins/deep_link_plugin.hpp"
#include "secure_store/secure_store.hpp"
#include "tray/tray.hpp"

namespace veltora {

namespace {

CommandBodies shell_command_bodies() {
  CommandBodies b = default_command_bodies();
  b.show_main_window = [](fw::App& app) { show_main_window(app); };
  b.hide_quick_add = [](fw::App& app) { hide_quick_add(app); };
  b.update_tray = [](fw::App& app, const std::string& tooltip, const std::string& title) {
    update_tray(app, tooltip, title);
  };
  b.desktop_toast = [](fw::App& app, const std::string& title, const std::string& body,
                       const std::optional<std::string>& extra) -> Result<void> {
    auto r = veltora::desktop_toast(app, title, body, extra);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  b.get_startup_state = [](fw::App&) -> Result<std::string> {
    auto state = get_startup_state(system_startup_platform());
    if (!state) return std::unexpected(state.error());
    return startup_state_json(*state);
  };
  b.set_startup_enabled = [](fw::App&, bool enabled) -> Result<std::string> {
    auto state = veltora::set_startup_enabled(system_startup_platform(), enabled);
    if (!state) return std::unexpected(state.error());
    return startup_state_json(*state);
  };
  b.updater_available = [](fw::App&) { return veltora::updater_available(); };
  b.fetch_bytes = [](fw::App&, const std::string& url, const std::string& authorization,
                     Done<std::vector<std::uint8_t>> done) {
    done(fetchbytes::fetch_bytes(url, authorization));
  };
  return b;
}

}  // namespace

void dispatch_command(fw::App& app, fw::Invocation& inv) {
  static const CommandBodies bodies = shell_command_bodies();
  dispatch(app, inv, bodies);
}

std::expected<void, std::string> setup(fw::App& app) {
  if (auto tray = build_tray(app); !tray) return tray;
  register_quick_add_hotkey(app);
  setup_deep_links(app);
  if (fw::Window* main = app.window("main")) {
    main->show();
    main->set_focus();
  }
  return {};
}

void run() {
  if (auto r = auth::init_secure_store(); !r) {
    std::fprintf(stderr, "[veltora-tasks] secure store unavailable: %s\n", r.error().c_str());
  }
  bool automation = false;
  for (const auto& a : fw::single_instance::own_arguments())
    if (a == "--automation") automation = true;

  fw::Builder builder;
  auto links = std::make_shared<fw::deep_link::DeepLinks>();
  for (auto& p : shell_plugins(links)) builder.plugin(std::move(p));
  builder.manage(std::make_shared<AppState>());
  builder.manage(links);
  builder.manage(std::make_shared<SignInState>());
  builder.invoke_handler(dispatch_command).setup(setup).on_window_event(on_close_requested);
  builder.automation(automation);

  fw::Context ctx =
      generate_context_on_thread(built_in_context_inputs(&veltora::generated::embedded_files()));
  auto app = builder.build(std::move(ctx));
  if (!app) {
    std::fprintf(stderr, "error while running Veltora Tasks: %s\n", app.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  fw::Builder::run(std::move(*app));
}

}  // namespace veltora
