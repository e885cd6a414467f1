// Deep links: the native acceptance rule, what an accepted link does to the application, the
// deep-link plugin's command-line rule and the hand-over of a second launch.
#include "lib/deep_link.hpp"

#include <gtest/gtest.h>

#include <any>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <typeindex>
#include <vector>

#include "framework/plugins/deep_link_plugin.hpp"
#include "lib/app_state.hpp"
#include "lib/commands.hpp"
#include "lib/dispatch.hpp"
#include "veltora/build_config.hpp"

namespace {

using fw::deep_link::DeepLinks;
using fw::deep_link::link_from_arguments;

// Feeds links to the application by its different routes (a direct call, the plugin's event, the
// command line of the first launch and that of a second) and checks what comes of them. An
// accepted link is stored as pending in the shared state, announced by an event and followed by
// bringing the main window forward. A refused one leaves all three untouched. The fakes stand in
// for window and application and record calls and events in order, so the tests can compare whole
// sequences. The last test compares the desktop entry with the build's settings.
class FakeWindow final : public fw::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  void show() override { calls.push_back("show"); }
  void hide() override { calls.push_back("hide"); }
  void set_focus() override { calls.push_back("focus"); }
  void unminimize() override { calls.push_back("unminimize"); }
  void minimize() override {}
  void center() override {}
  void toggle_maximize() override {}
  bool is_visible() const override { return true; }
  bool is_minimized() const override { return false; }
  bool is_maximized() const override { return false; }
  bool is_focused() const override { return false; }
  void request_close() override {}
  void destroy() override {}
  double scale_factor() const override { return 1; }
  Size inner_size_physical() const override { return {0, 0}; }
  void set_size_logical(double, double) override {}
  void start_dragging() override {}
  std::string current_url() const override { return ""; }

  // Holds show, hide, focus and unminimize in the order they came. The other window calls leave no
  // trace here.
  std::vector<std::string> calls;

 private:
  std::string label_;
};

// Offers one window, main, and keeps its state and links in shared pointers, so a test sees the
// same objects that the code under test changes.
class FakeApp final : public fw::App {
 public:
  FakeApp() {
    ctx_.plugin_settings_json = std::string(veltora::build::kPluginSettings);
    // The members declared further down are already initialised when the constructor body runs, so
    // state and links are not null here.
    manage(state);
    manage(links);
  }
  // The value is kept as a shared_ptr under the type it points to, so there is one for each type
  // and a lookup has to ask for exactly that shared_ptr type.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    states_[std::type_index(typeid(T))] = std::any(std::move(value));
  }
  const fw::Context& context() const override { return ctx_; }
  fw::Window* window(std::string_view label) override { return label == "main" ? &main : nullptr; }
  std::vector<fw::Window*> windows() override { return {&main}; }
  // Event and payload are joined by a space, so an event without data reads as its name followed
  // by null.
  void emit(std::string_view event, std::string_view payload) override {
    events.push_back(std::string(event) + " " + std::string(payload));
  }
  void emit_to(std::string_view, std::string_view, std::string_view) override {}
  // Runs the function at once on the calling thread, so its effects can be checked as soon as the
  // call under test returns.
  void post_to_ui(std::function<void()> fn) override { fn(); }
  void exit(int) override {}

  std::optional<std::string> pending() { return state->pending_link; }
  // Goes through the real command table as a page would. The answer is written to a local by
  // reference, so the command must respond before dispatch returns. An error text is returned the
  // same way and would show up in the comparison.
  std::string take_pending_link() {
    std::string out;
    fw::Invocation inv{.window_label = "main",
                       .command = "take_pending_link",
                       .args_json = "{}",
                       .scopes = {},
                       .respond = [&](fw::Reply r) { out = r ? r->json : r.error(); }};
    veltora::dispatch(*this, inv, veltora::shell_commands());
    return out;
  }

  fw::Context ctx_;
  FakeWindow main{"main"};
  std::vector<std::string> events;
  std::shared_ptr<veltora::AppState> state = std::make_shared<veltora::AppState>();
  std::shared_ptr<DeepLinks> links = std::make_shared<DeepLinks>();
};

// The order counts, as the recorded calls are compared as a list.
const std::vector<std::string> kShown = {"show", "unminimize", "focus"};

TEST(deep_link, AcceptsSixteenToFiveHundredTwelveBytesWithThePrefixInAnyLetterCase) {
  const std::string prefix = "veltora-tasks://";
  struct Case {
    std::string text;
    bool accepted;
  };
  // The prefix has 13 bytes of scheme and 3 of punctuation, so it is itself the shortest accepted
  // link. With 496 more bytes it reaches 512, and one more is too long.
  const std::vector<Case> cases = {
      {"veltora-tasks:/", false},               // 15 bytes
      {prefix, true},                           // 16 bytes, nothing after the prefix
      {prefix + std::string(496, 'a'), true},   // 512
      {prefix + std::string(497, 'a'), false},  // 513
      {"VELTORA-TASKS://project/1", true},
      {"Veltora-Tasks://project/1?org=A", true},
      {"veltora-task://project/abc", false},   // one letter missing
      {"veltora_tasks://project/abc", false},  // only letters fold
      {"veltora-tasks:project/abc/x", false},
      {"https://veltora-tasks://x", false},
      {" veltora-tasks://project/1", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // The text is cut to 40 bytes and its size added, so the long cases stay readable in a failure
    // message.
    SCOPED_TRACE(c.text.substr(0, 40) + " (" + std::to_string(c.text.size()) + ")");
    EXPECT_EQ(veltora::accepts_deep_link(c.text), c.accepted);
  }
}

TEST(deep_link, AcceptedLinkIsStoredUnchangedAnnouncedAndBringsMainForward) {
  FakeApp app;
  veltora::handle_deep_link(app, "VELTORA-TASKS://Project/AbC?org=X");
  EXPECT_EQ(app.pending(), "VELTORA-TASKS://Project/AbC?org=X");
  // The event carries no link. The page has to fetch it with take_pending_link, so the link is
  // kept in the state.
  EXPECT_EQ(app.events, (std::vector<std::string>{"tasks-link null"}));
  EXPECT_EQ(app.main.calls, kShown);

  // Two links before the page asks: only the second is there, and only once.
  veltora::handle_deep_link(app, "veltora-tasks://project/2");
  // The reply is JSON, hence the quotes around the link. Taking it also clears it, so the second
  // call gets null.
  EXPECT_EQ(app.take_pending_link(), "\"veltora-tasks://project/2\"");
  EXPECT_EQ(app.take_pending_link(), "null");
}

TEST(deep_link, RefusedLinkChangesNothing) {
  FakeApp app;
  // A link is already waiting, so the test also shows that a refusal does not clear or replace it.
  app.state->pending_link = "veltora-tasks://project/old";
  veltora::handle_deep_link(app, "veltora-task://project/1");
  veltora::handle_deep_link(app, "veltora-tasks:/");
  EXPECT_EQ(app.pending(), "veltora-tasks://project/old");
  EXPECT_TRUE(app.events.empty());
  EXPECT_TRUE(app.main.calls.empty());
}

TEST(deep_link, EventPayloadMustBeAnArrayOfUrls) {
  struct Case {
    std::string payload;
    std::optional<std::string> stored;
  };
  // Parsing as a URL lowers the scheme but keeps the case of Org1, unlike a direct call, which
  // stores the text as it came. With two good links the last one stays. One element that is not a
  // URL spoils the whole array, even when a good link comes before it.
  const std::vector<Case> cases = {
      {R"(["VELTORA-TASKS://project/abc?org=Org1"])", "veltora-tasks://project/abc?org=Org1"},
      {R"(["veltora-tasks://project/1","veltora-tasks://project/2"])", "veltora-tasks://project/2"},
      {R"(["https://example.com/x"])", std::nullopt},  // a URL, but handle_deep_link refuses it
      {R"("veltora-tasks://project/1")", std::nullopt},
      {R"({"url":"veltora-tasks://project/1"})", std::nullopt},
      {R"(["veltora-tasks://project/1", 5])", std::nullopt},
      {R"(["veltora-tasks://project/1", "not a url"])", std::nullopt},
      {"not json", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    FakeApp app;
    veltora::on_deep_link_event(app, c.payload);
    EXPECT_EQ(app.pending(), c.stored);
    EXPECT_EQ(app.events.empty(), !c.stored.has_value());
  }
}

TEST(deep_link, CommandLineCarriesALinkOnlyAsTheOneArgumentOfAConfiguredScheme) {
  const std::vector<std::string> schemes = {"veltora-tasks"};
  const std::string prog = "/usr/bin/veltora-tasks";
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
  };
  // The program name and options such as --automation do not count as the one argument, but any
  // second plain argument means no link, even if it is a link too. The scheme must match as a
  // whole, so a longer one that starts the same is refused.
  const std::vector<Case> cases = {
      {{prog, "veltora-tasks://project/1?org=o"}, "veltora-tasks://project/1?org=o"},
      {{prog, "VELTORA-TASKS://project/1"}, "veltora-tasks://project/1"},
      {{prog, "--automation", "veltora-tasks://project/1"}, "veltora-tasks://project/1"},
      {{prog, "veltora-tasks://project/1", "--automation"}, "veltora-tasks://project/1"},
      {{prog}, std::nullopt},
      {{}, std::nullopt},
      {{prog, "veltora-tasks://project/1", "extra"}, std::nullopt},
      {{prog, "veltora-tasks://project/1", "veltora-tasks://project/2"}, std::nullopt},
      {{prog, "https://app.example/project/1"}, std::nullopt},
      {{prog, "veltora-tasks-x://project/1"}, std::nullopt},
      {{prog, "project/1"}, std::nullopt},
      {{prog, "--automation"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(link_from_arguments(c.args, schemes), c.link);
  }
}

TEST(deep_link, PluginRecordsTheLaunchLinkAndSetupHandsItOn) {
  FakeApp app;
  // The plugin gets the same links object that the application manages, which is how setup later
  // finds what init recorded.
  auto plugin = fw::deep_link::make_deep_link_plugin(
      app.links, std::vector<std::string>{"/usr/bin/veltora-tasks", "Veltora-Tasks://project/5"});
  ASSERT_TRUE(plugin.init(app));
  EXPECT_EQ(app.links->current(), (std::vector<std::string>{"veltora-tasks://project/5"}));
  EXPECT_FALSE(app.pending());  // nothing is handled before setup

  // Has to come after init, since it hands on the links recorded there. A link from the launch
  // then takes the same path as one that arrives later.
  veltora::setup_deep_links(app);
  EXPECT_EQ(app.pending(), "veltora-tasks://project/5");
  EXPECT_EQ(app.events, (std::vector<std::string>{"tasks-link null"}));
}

TEST(deep_link, PluginRefusesSettingsOfAnotherForm) {
  // In turn: a plain string where a list of schemes is expected, an empty scheme, an array in
  // place of the plugin's object, and an array as the whole settings. The plugin must refuse to
  // start on each.
  for (const char* settings :
       {R"({"deep-link":{"desktop":{"schemes":"veltora-tasks"}}})",
        R"({"deep-link":{"desktop":{"schemes":[""]}}})", R"({"deep-link":[]})", "[]"}) {
    SCOPED_TRACE(settings);
    FakeApp app;
    app.ctx_.plugin_settings_json = settings;
    auto plugin = fw::deep_link::make_deep_link_plugin(app.links, std::vector<std::string>{"p"});
    EXPECT_FALSE(plugin.init(app));
  }
}

TEST(deep_link, SecondLaunchHandsItsLinkOverAndAlwaysShowsMain) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> stored;
  };
  const std::vector<Case> cases = {
      {{"/usr/bin/veltora-tasks", "veltora-tasks://project/7?org=a"},
       "veltora-tasks://project/7?org=a"},
      {{"/usr/bin/veltora-tasks"}, std::nullopt},
      {{"/usr/bin/veltora-tasks", "veltora-tasks://project/7", "more"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size());
    FakeApp app;
    auto plugin =
        fw::deep_link::make_deep_link_plugin(app.links, std::vector<std::string>{"/usr/bin/x"});
    ASSERT_TRUE(plugin.init(app));
    veltora::setup_deep_links(app);
    // Drops whatever setup did to the window, so only calls made for the second launch are
    // compared.
    app.main.calls.clear();

    veltora::on_second_instance(app, c.args, "/some/folder");
    EXPECT_EQ(app.pending(), c.stored);
    // The size check keeps end() - 3 inside the vector. Only the last three calls are compared,
    // because handling a link brings the window forward as well and may add the same calls before
    // them.
    ASSERT_GE(app.main.calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(app.main.calls.end() - 3, app.main.calls.end()), kShown);
  }
}

TEST(deep_link, DesktopEntryRegistersTheConfiguredScheme) {
  std::ifstream in(std::string(VELTORA_SOURCE_DIR) + "/desktop/veltora-tasks.desktop");
  ASSERT_TRUE(in) << "desktop entry missing";
  std::map<std::string, std::string> keys;
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    // Splits at the first equals sign, so a value may contain more of them. Lines without one,
    // such as group headers, are passed over.
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  const std::string scheme(veltora::build::kDeepLinkScheme);
  // A key that is missing from the entry reads as empty text here, so it fails the comparison.
  EXPECT_EQ(keys["MimeType"], "x-scheme-handler/" + scheme + ";");
  // The desktop replaces %u with a single URL, which fits the rule that a command line carries a
  // link only as its one argument.
  EXPECT_TRUE(keys["Exec"].ends_with(" %u")) << keys["Exec"];
  EXPECT_EQ(keys["Type"], "Application");
  // The scheme stands in the plugin settings, the build constant and the desktop entry. Changing
  // one without the others fails this test.
  auto schemes = fw::deep_link::configured_schemes(veltora::build::kPluginSettings);
  ASSERT_TRUE(schemes) << schemes.error();
  EXPECT_EQ(*schemes, (std::vector<std::string>{scheme}));
}

}  // namespace
