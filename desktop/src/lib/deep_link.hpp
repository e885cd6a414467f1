// Deep links of the program's scheme and second launches. The native side checks only the
// prefix and the length of a link, keeps the last one until the page takes it, tells the pages
// and brings `main` to the front; the page parses the link. Everything here runs on the UI thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "lib/command.hpp"

namespace veltora {

inline constexpr std::string_view kDeepLinkPrefix = "veltora-tasks://";
inline constexpr std::size_t kMinDeepLinkBytes = 16;
inline constexpr std::size_t kMaxDeepLinkBytes = 512;
inline constexpr std::string_view kTasksLinkEvent = "tasks-link";

// 16 to 512 bytes that begin with "veltora-tasks://", the letters A to Z in either case.
bool accepts_deep_link(std::string_view text);

// Stores an accepted link unchanged in `pending_link` (replacing an unread one), emits
// "tasks-link" with a null payload and shows `main`. Any other text is ignored completely.
void handle_deep_link(fw::App& app, std::string_view text);

// Listener of the deep-link plugin's new-link event: a JSON array of URLs. An event that does not
// read as such is ignored; otherwise each URL, as the URL parser writes it, goes to
// handle_deep_link in order.
void on_deep_link_event(fw::App& app, std::string_view payload_json);

// The single-instance callback: the second launch's arguments go to the deep-link plugin (when
// the application has one), and `main` is shown whether or not they carried a link. The working
// folder is not used.
void on_second_instance(fw::App& app, const std::vector<std::string>& args, const std::string& cwd);

// Setup's deep-link steps: the link this process was launched with, then the listener for the
// links of later launches (kept for the life of the process).
void setup_deep_links(fw::App& app);

// Takes the waiting link out (a second call answers null).
inline constexpr CommandDecl<Runs::ui, std::optional<std::string>> kTakePendingLink{
    "take_pending_link"};
inline constexpr std::string_view kLinkStateUnavailable = "link state unavailable";
void add_deep_link_command(CommandRegistry& registry);

}  // namespace veltora
