// The shell's single managed state, registered before the first window and alive until exit.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace veltora {

struct AppState {
  // Written by setup and the deep-link handler, read by their query commands; all on the UI
  // thread, each lock held only for the copy, store or take.
  std::mutex hotkey_mutex;
  std::optional<std::string> hotkey_unavailable;
  std::mutex link_mutex;
  std::optional<std::string> pending_link;
};

}  // namespace veltora
