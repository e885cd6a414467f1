#include "lib/shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "framework/assets.hpp"
#include "lib/app_state.hpp"
#include "lib/context.hpp"
#include "lib/plugins.hpp"
#include "secure_store/secure_store.hpp"

namespace veltora {

void dispatch_command(fw::App&, fw::Invocation& inv) {
  inv.respond(std::unexpected("Command " + inv.command + " not found"));
}

std::expected<void, std::string> setup(fw::App& app) {
  if (fw::Window* main = app.window("main")) {
    main->show();
    main->set_focus();
  }
  return {};
}

void on_close_requested(fw::Window& window, fw::WindowEvent& event) {
  if (event.kind != fw::WindowEventKind::CloseRequested) return;
  if (window.label() == "main") {
    event.prevent_default = true;
    window.hide();
  }
}

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

void run() {
  if (auto r = auth::init_secure_store(); !r) {
    std::fprintf(stderr, "[veltora-tasks] secure store unavailable: %s\n", r.error().c_str());
  }
  bool automation = false;
  for (const auto& a : process_arguments())
    if (a == "--automation") automation = true;

  fw::Builder builder;
  for (auto& p : shell_plugins()) builder.plugin(std::move(p));
  builder.manage(std::make_shared<AppState>());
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
