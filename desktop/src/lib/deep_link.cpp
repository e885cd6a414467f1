/*
 * Keeps one accepted link at a time for the page. Links from the launch, from plugin events and
 * from a second launch's arguments are checked, stored under link_mutex, announced and followed by
 * showing the main window. The page then collects the link through the command, which empties the
 * slot.
 */
#include "lib/deep_link.hpp"

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "framework/plugins/deep_link_plugin.hpp"
#include "lib/app_state.hpp"
#include "lib/windows.hpp"

namespace veltora {
namespace {

using json = nlohmann::json;

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool accepts_deep_link(std::string_view text) {
  // The lower bound equals the prefix's 16 bytes, so the loop below cannot read past the end; the
  // bare prefix passes.
  if (text.size() < kMinDeepLinkBytes || text.size() > kMaxDeepLinkBytes) return false;
  for (std::size_t i = 0; i < kDeepLinkPrefix.size(); ++i)
    if (fold(text[i]) != kDeepLinkPrefix[i]) return false;
  return true;
}

void handle_deep_link(fw::App& app, std::string_view text) {
  if (!accepts_deep_link(text)) return;
  if (auto* state = app.try_state<AppState>()) {
    std::lock_guard lock(state->link_mutex);
    // Stored before the event goes out, so a page that reacts at once finds the link.
    state->pending_link = std::string(text);
  }
  app.emit(kTasksLinkEvent, "null");
  show_main_window(app);
}

void on_deep_link_event(fw::App& app, std::string_view payload_json) {
  json payload = json::parse(payload_json, nullptr, false);
  if (payload.is_discarded() || !payload.is_array()) return;
  // Collected first and handled afterwards: if the third entry is bad, the first two are not
  // handled either.
  std::vector<std::string> urls;
  for (const auto& item : payload) {
    if (!item.is_string()) return;
    auto url = fw::deep_link::normalize_url(item.get_ref<const std::string&>());
    if (!url) return;
    urls.push_back(std::move(*url));
  }
  for (const auto& url : urls) handle_deep_link(app, url);
}

void on_second_instance(fw::App& app, const std::vector<std::string>& args, const std::string&) {
  if (auto* links = app.try_state<fw::deep_link::DeepLinks>()) links->handle_arguments(args);
  show_main_window(app);
}

void setup_deep_links(fw::App& app) {
  auto* links = app.try_state<fw::deep_link::DeepLinks>();
  if (!links) return;
  for (const auto& url : links->current()) handle_deep_link(app, url);
  links->listen([&app](std::string_view urls_json) { on_deep_link_event(app, urls_json); });
}

void add_deep_link_command(CommandRegistry& registry) {
  registry.add(kTakePendingLink, [](fw::App& app) -> Result<std::optional<std::string>> {
    auto* state = app.try_state<AppState>();
    if (!state) return std::unexpected(std::string(kLinkStateUnavailable));
    std::lock_guard lock(state->link_mutex);
    // Read and emptied under one lock, so a link is handed out once.
    return std::exchange(state->pending_link, std::nullopt);
  });
}

}  // namespace veltora
