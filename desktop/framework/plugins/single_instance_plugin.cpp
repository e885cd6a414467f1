/*
 * Claims the per-user name during init, passing along a message built from this launch's folder
 * and arguments, and then acts on the role it gets back. The first instance stores the listener
 * and installs the restart hook, a later launch ends or calls `handed_over`, and an ordinary one
 * logs a note and runs on. The listener sits in a shared holder that init keeps alive and the hook
 * only watches.
 */
#include "framework/plugins/single_instance_plugin.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "framework/linux/single_instance.hpp"
#include "framework/log.hpp"
#include "framework/plugins/process_plugin.hpp"

namespace fw {

Plugin make_single_instance_plugin(SecondInstanceCallback callback, SingleInstanceOptions options) {
  // The listener lives as long as the plugin, which the application keeps until exit.
  auto listener = std::make_shared<std::unique_ptr<single_instance::Listener>>();
  Plugin plugin;
  plugin.name = "single-instance";
  plugin.init = [callback = std::move(callback), options = std::move(options),
                 listener](App& app) -> std::expected<void, std::string> {
    const auto args = options.args ? *options.args : single_instance::own_arguments();
    const auto cwd = options.cwd ? *options.cwd : single_instance::own_working_folder();
    auto claim = single_instance::claim(single_instance::socket_name(app.context().identifier),
                                        single_instance::build_message(cwd, args),
                                        [&app, callback](single_instance::Message m) {
                                          if (callback) callback(app, m.args, m.cwd);
                                        });
    if (!claim.inherited.empty()) log_line(claim.inherited);
    switch (claim.role) {
      case single_instance::Role::kFirst:
        *listener = std::move(claim.listener);
        // A restart keeps the name: the socket goes to the new image across the exec.
        set_before_restart([weak = std::weak_ptr(listener)]() -> RestartHandOver {
          // The weak pointer keeps the hook, which is stored globally, from prolonging the
          // listener's life. An empty hand-over still lets the restart go ahead.
          auto held = weak.lock();
          if (!held || !*held) return {};
          auto entry = (*held)->keep_across_exec();
          if (!entry) {
            log_line("the restart lets the single-instance name go: " + entry.error());
            return {};
          }
          // The undo looks the listener up again, because it may have gone between the hook and a
          // failed exec.
          return {{*entry}, [weak] {
                    if (auto back = weak.lock(); back && *back) (*back)->exec_failed();
                  }};
        });
        break;
      case single_instance::Role::kHandedOver:
        if (options.handed_over) {
          options.handed_over();
        } else {
          // No window, tray or web view exists yet: nothing to tear down.
          std::fflush(stdout);
          std::fflush(stderr);
          // _Exit runs no destructors or exit handlers and need not flush stdio, so buffered
          // output would be lost without the two flushes above.
          std::_Exit(0);
        }
        break;
      case single_instance::Role::kOrdinary:
        log_line("running without the single-instance service: " + claim.note);
        break;
    }
    return {};
  };
  return plugin;
}

}  // namespace fw
