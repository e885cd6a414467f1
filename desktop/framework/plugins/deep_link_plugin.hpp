// The deep-link plugin: recognises links of the program's own URL schemes (from the "deep-link"
// plugin settings) on a command line, records the link this process was launched with, and tells
// its listeners about links that later launches hand over. Everything here runs on the UI thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"

namespace fw::deep_link {

// Framework options that may stand beside a link on the command line.
inline constexpr std::string_view kFrameworkFlags[] = {"--automation"};

// The text of an absolute URL as the URL parser writes it (scheme in lower case), or none when
// `text` is not one.
std::optional<std::string> normalize_url(std::string_view text);

// The "deep-link" entry's desktop schemes. Settings of another form are an error.
std::expected<std::vector<std::string>, std::string> configured_schemes(
    std::string_view plugin_settings_json);

// The link a command line (program path first) carries: exactly one argument besides the program
// path and the framework flags, which parses as a URL of one of `schemes`. The URL as normalised.
std::optional<std::string> link_from_arguments(const std::vector<std::string>& args,
                                               std::span<const std::string> schemes);

class DeepLinks {
 public:
  // Receives the new links as a JSON array of URL texts.
  using Listener = std::function<void(std::string_view urls_json)>;

  explicit DeepLinks(std::vector<std::string> schemes = {}) : schemes_(std::move(schemes)) {}

  void set_schemes(std::vector<std::string> schemes) { schemes_ = std::move(schemes); }
  // The links recorded for this process (at most one): the launch's, or the latest handed over.
  const std::vector<std::string>& current() const { return current_; }
  void listen(Listener listener) { listeners_.push_back(std::move(listener)); }

  // Applies the command-line rule; a link is recorded and sent to every listener. Answers
  // whether the arguments carried a link.
  bool handle_arguments(const std::vector<std::string>& args);

 private:
  std::vector<std::string> schemes_;
  std::vector<std::string> current_;
  std::vector<Listener> listeners_;
};

// Reads the schemes from the plugin settings while the application is built (bad settings fail
// the build) and records the link of `launch_args` (the process's own command line when unset).
Plugin make_deep_link_plugin(std::shared_ptr<DeepLinks> links,
                             std::optional<std::vector<std::string>> launch_args = std::nullopt);

}  // namespace fw::deep_link
