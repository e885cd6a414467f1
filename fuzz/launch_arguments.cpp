// The command-line rule of the deep-link plugin, for this launch and for the arguments a second
// launch hands over. Input: arguments separated by NUL bytes (program path first). A link is
// found only in exactly one argument beside the framework flags, it is that argument as the URL
// parser writes it, of a configured scheme, valid UTF-8, and writing it again changes nothing
// (the shell normalises the handed-over link a second time).
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/plugins/deep_link_plugin.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  std::vector<std::string> args;
  for (std::size_t start = 0;;) {
    const auto end = text.find('\0', start);
    args.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  static const std::vector<std::string> kSchemes = {"veltora-tasks", "veltora"};

  std::vector<std::string> rest;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] != "--automation") rest.push_back(args[i]);

  auto link = fw::deep_link::link_from_arguments(args, kSchemes);
  if (link) {
    FUZZ_CHECK(rest.size() == 1);
    FUZZ_CHECK(fuzz::is_utf8(*link));
    const auto scheme = link->substr(0, link->find(':'));
    FUZZ_CHECK(scheme == "veltora-tasks" || scheme == "veltora");
    FUZZ_CHECK(fw::deep_link::normalize_url(rest[0]) == link);
    FUZZ_CHECK(fw::deep_link::normalize_url(*link) == link);
  } else if (rest.size() == 1) {
    auto url = fw::deep_link::normalize_url(rest[0]);
    if (url) {
      const auto scheme = url->substr(0, url->find(':'));
      FUZZ_CHECK(scheme != "veltora-tasks" && scheme != "veltora");
    }
  }

  // The plugin's record of the arguments, and what its listeners hear.
  fw::deep_link::DeepLinks links(kSchemes);
  std::vector<std::string> heard;
  links.listen([&](std::string_view urls_json) { heard.emplace_back(urls_json); });
  FUZZ_CHECK(links.handle_arguments(args) == link.has_value());
  if (link) {
    FUZZ_CHECK(links.current() == std::vector<std::string>{*link});
    FUZZ_CHECK(heard.size() == 1);
    auto payload = nlohmann::json::parse(heard[0], nullptr, false);
    FUZZ_CHECK(payload.is_array() && payload.size() == 1 && payload[0] == *link);
  } else {
    FUZZ_CHECK(links.current().empty() && heard.empty());
  }
  return 0;
}
