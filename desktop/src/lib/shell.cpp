/*
 * Assembles the application and hands it to the event loop. The run routine prepares the secure
 * store, registers plugins, shared state and hooks on a builder, builds the application and gives
 * it up to the loop. From then on the framework calls back into setup and the command dispatch.
 * State that command handlers look up, such as SignInState, has to be managed before the build, or
 * those commands answer with an error.
 */
#include "lib/shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "framework/assets.hpp"
#include "framework/linux/single_instance.hpp"
#include "framework/plugins/deep_link_plugin.hpp"
#include "framework/transfers.hpp"
#include "framework/write_fences.hpp"
#include "lib/app_state.hpp"
#include "lib/commands.hpp"
#include "lib/context.hpp"
#include "lib/deep_link.hpp"
#include "lib/dispatch.hpp"
#include "lib/hotkey.hpp"
#include "lib/plugins.hpp"
#include "lib/sign_in.hpp"
#include "lib/windows.hpp"
#include "secure_store/secure_store.hpp"
#include "tray/tray.hpp"

namespace veltora {

void dispatch_command(fw::App& app, fw::Invocation& inv) {
  // Built on the first command and kept until the process ends; it is const, so later calls only
  // read it.
  static const CommandRegistry commands = shell_commands();
  dispatch(app, inv, commands);
}

std::expected<void, std::string> setup(fw::App& app) {
  // A tray that cannot be built ends setup with its error, before the hotkey, the deep links and
  // the main window are touched.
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
  // A failure is only logged, so the program still starts without the secure store.
  if (auto r = auth::init_secure_store(); !r) {
    std::fprintf(stderr, "[veltora-tasks] secure store unavailable: %s\n", r.error().c_str());
  }
  bool automation = false;
  for (const auto& a : fw::single_instance::own_arguments())
    if (a == "--automation") automation = true;

  fw::Builder builder;
  auto links = std::make_shared<fw::deep_link::DeepLinks>();
  // The page's HTTP requests and the shell's downloads share one bound per window.
  auto transfers = std::make_shared<fw::Transfers>();
  // The pointers are passed as copies, because both are still needed for the manage calls below.
  for (auto& p : shell_plugins(links, transfers)) builder.plugin(std::move(p));
  builder.manage(transfers);
  // A change's store and then its request go to the shell at once; the request waits for the store.
  builder.manage(std::make_shared<fw::WriteFences>());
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
    // _Exit runs no destructors or exit handlers and need not flush streams, so the message is
    // flushed first.
    std::fflush(stderr);
    std::_Exit(101);
  }
  fw::Builder::run(std::move(*app));
}

}  // namespace veltora
