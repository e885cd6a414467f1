/*
 * Decides whether a command line carries one of the program's links and passes such a link on. The
 * plugin's init reads the schemes from the settings, stores them in the DeepLinks object and only
 * then applies the launch arguments, since matching needs the schemes. handle_arguments takes its
 * link from link_from_arguments, replaces the current one and calls the listeners with a JSON
 * array.
 */
#include "framework/plugins/deep_link_plugin.hpp"

#include <glib.h>

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>

#include "framework/linux/glib_ptr.hpp"
#include "framework/linux/single_instance.hpp"
#include "framework/log.hpp"

namespace fw::deep_link {
namespace {

using json = nlohmann::json;

bool is_framework_flag(std::string_view arg) {
  return std::ranges::find(kFrameworkFlags, arg) != std::end(kFrameworkFlags);
}

std::string scheme_of(std::string_view normalized) {
  return std::string(normalized.substr(0, normalized.find(':')));
}

}  // namespace

std::optional<std::string> normalize_url(std::string_view text) {
  // GUri takes a NUL-terminated string; an embedded NUL is never part of a URL.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string owned(text);
  // With the encoded flag, percent escapes in the path, query and fragment stay as written, so
  // "%2F" does not turn into a separator. The non-DNS flag keeps the host from being treated as a
  // DNS name.
  glib::Uri uri(g_uri_parse(
      owned.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS), nullptr));
  if (!uri) return std::nullopt;
  glib::Chars written(g_uri_to_string(uri.get()));
  // Links go on to pages as JSON text, so only valid UTF-8 passes.
  if (!written || !g_utf8_validate(written.get(), -1, nullptr)) return std::nullopt;
  return std::string(written.get());
}

std::expected<std::vector<std::string>, std::string> configured_schemes(
    std::string_view plugin_settings_json) {
  // The last argument turns exceptions off: malformed text gives a discarded value, which the next
  // check reports.
  json all = json::parse(plugin_settings_json, nullptr, false);
  if (all.is_discarded() || !all.is_object())
    return std::unexpected("deep-link: the plugin settings are not a JSON object");
  auto entry = all.find("deep-link");
  // A missing "deep-link" or "desktop" entry means no schemes, but once "desktop" is there, its
  // "schemes" list is required.
  if (entry == all.end()) return std::vector<std::string>{};
  if (!entry->is_object()) return std::unexpected("deep-link: settings must be an object");
  auto desktop = entry->find("desktop");
  if (desktop == entry->end()) return std::vector<std::string>{};
  if (!desktop->is_object()) return std::unexpected("deep-link: desktop must be an object");
  auto schemes = desktop->find("schemes");
  if (schemes == desktop->end() || !schemes->is_array())
    return std::unexpected("deep-link: desktop.schemes must be a list");
  std::vector<std::string> out;
  for (const auto& s : *schemes) {
    // One bad item rejects the whole list rather than being skipped.
    if (!s.is_string() || s.get_ref<const std::string&>().empty())
      return std::unexpected("deep-link: every scheme must be a text");
    out.push_back(s.get<std::string>());
  }
  return out;
}

std::optional<std::string> link_from_arguments(const std::vector<std::string>& args,
                                               std::span<const std::string> schemes) {
  std::vector<std::string_view> rest;
  // Starts at 1 to pass over the program path. {"app", "--automation", "demo:x"} leaves one
  // candidate; a second link or an unknown option leaves two, and then no link is taken.
  for (std::size_t i = 1; i < args.size(); ++i)
    if (!is_framework_flag(args[i])) rest.push_back(args[i]);
  if (rest.size() != 1) return std::nullopt;
  auto url = normalize_url(rest.front());
  if (!url) return std::nullopt;
  if (std::ranges::find(schemes, scheme_of(*url)) == schemes.end()) return std::nullopt;
  return url;
}

bool DeepLinks::handle_arguments(const std::vector<std::string>& args) {
  auto link = link_from_arguments(args, schemes_);
  if (!link) return false;
  // Replaces the earlier link and does so before the listeners run, so a listener that reads
  // current() sees the link it is told about.
  current_ = {*link};
  const std::string payload = json::array({*link}).dump();
  // Copied: a listener may add another listener.
  auto listeners = listeners_;
  for (const auto& l : listeners) {
    // Caught per listener, so that one that throws does not keep the link from those after it.
    try {
      l(payload);
    } catch (const std::exception& e) {
      log_line(std::string("deep-link listener failed: ") + e.what());
    }
  }
  return true;
}

Plugin make_deep_link_plugin(std::shared_ptr<DeepLinks> links,
                             std::optional<std::vector<std::string>> launch_args) {
  Plugin plugin;
  plugin.name = "deep-link";
  plugin.init = [links = std::move(links), launch_args = std::move(launch_args)](
                    App& app) -> std::expected<void, std::string> {
    auto schemes = configured_schemes(app.context().plugin_settings_json);
    if (!schemes) return std::unexpected(schemes.error());
    // Without a DeepLinks object the settings are still checked, so bad ones fail the build, but
    // no link is recorded.
    if (!links) return {};
    links->set_schemes(std::move(*schemes));
    links->handle_arguments(launch_args ? *launch_args : single_instance::own_arguments());
    return {};
  };
  return plugin;
}

}  // namespace fw::deep_link
