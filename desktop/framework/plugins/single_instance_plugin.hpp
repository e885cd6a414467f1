// The single-instance plugin: the first plugin to initialise. A launch while another instance of
// the same user runs hands its working folder and arguments over and ends with exit code 0 before
// any window or tray icon exists; the running instance gets them on the UI thread. The running
// instance keeps the name through a restart of the process plugin: it installs the restart hook
// that hands the listening socket to the new image.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace fw {

// Called on the UI thread of the running instance: the second launch's arguments (program path
// first) and its working folder.
using SecondInstanceCallback =
    std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

struct SingleInstanceOptions {
  // This launch's arguments and working folder; the process's own when unset.
  std::optional<std::vector<std::string>> args;
  std::optional<std::string> cwd;
  // What happens after a successful hand-over; by default the process ends with exit code 0.
  std::function<void()> handed_over;
};

Plugin make_single_instance_plugin(SecondInstanceCallback callback,
                                   SingleInstanceOptions options = {});

}  // namespace fw
