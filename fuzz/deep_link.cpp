// Deep links from outside: the acceptance rule (16 to 512 bytes starting with the scheme prefix,
// letters in either case) and the new-link event that the plugin hands to the shell. An accepted
// link is kept unchanged and announced once; anything else leaves no trace.
#include "lib/deep_link.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/plugins/deep_link_plugin.hpp"
#include "fuzz_check.hpp"
#include "lib/app_state.hpp"
#include "support/fake_app.hpp"

namespace {

bool model_accepts(std::string_view text) {
  constexpr std::string_view kPrefix = "veltora-tasks://";
  if (text.size() < 16 || text.size() > 512) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kPrefix[i]) return false;
  }
  return true;
}

struct Shell {
  veltora::testing::FakeApp app;
  std::shared_ptr<veltora::AppState> state = std::make_shared<veltora::AppState>();
  veltora::testing::FakeWindow* main = nullptr;
  Shell() {
    app.manage(state);
    main = &app.add_window("main", false);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const bool accepted = veltora::accepts_deep_link(text);
  FUZZ_CHECK(accepted == model_accepts(text));

  {
    Shell shell;
    veltora::handle_deep_link(shell.app, text);
    if (accepted) {
      FUZZ_CHECK(shell.state->pending_link == std::string(text));
      FUZZ_CHECK(shell.app.emitted.size() == 1 && shell.app.emitted[0].event == "tasks-link" &&
                 shell.app.emitted[0].payload == "null");
      FUZZ_CHECK(shell.main->visible);
    } else {
      FUZZ_CHECK(!shell.state->pending_link && shell.app.emitted.empty() && !shell.main->visible);
    }
  }

  // The same bytes as the plugin's event payload: a JSON array of URLs or nothing at all.
  Shell shell;
  veltora::on_deep_link_event(shell.app, text);
  auto payload = nlohmann::json::parse(text, nullptr, false);
  if (payload.is_discarded() || !payload.is_array()) {
    FUZZ_CHECK(shell.app.emitted.empty() && !shell.state->pending_link);
    return 0;
  }
  std::size_t expected_events = 0;
  std::optional<std::string> last;
  bool all_urls = true;
  std::vector<std::string> urls;
  for (const auto& item : payload) {
    if (!item.is_string()) {
      all_urls = false;
      break;
    }
    auto url = fw::deep_link::normalize_url(item.get_ref<const std::string&>());
    if (!url) {
      all_urls = false;
      break;
    }
    FUZZ_CHECK(fuzz::is_utf8(*url));
    urls.push_back(*url);
  }
  if (all_urls) {
    for (const auto& url : urls) {
      if (model_accepts(url)) {
        ++expected_events;
        last = url;
      }
    }
  }
  FUZZ_CHECK(shell.app.emitted.size() == expected_events);
  FUZZ_CHECK(shell.state->pending_link == last);
  return 0;
}
