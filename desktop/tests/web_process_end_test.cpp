// Both windows' pages run in one web process. When it ends (killed, crashed, ended by the
// program), each window loads its own page again at once, and nothing the old pages asked for
// reaches the new ones; a page that keeps ending stops being reloaded and its window says so in a
// native message whose button loads it again. Real windows and views of the GTK backend.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/gtk/app.hpp"
#include "framework/gtk/window.hpp"
#include "framework/page_restarts.hpp"
#include "lib/windows.hpp"
#include "support/brotli_stored.hpp"
#include "support/web_view_script.hpp"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using veltora::testing::run_in_view;

constexpr std::string_view kPage = "<!doctype html><title>page</title><p>page</p>";

// The program's two windows as the shell configures them, smaller.
std::vector<fw::WindowRecord> two_windows() {
  fw::WindowRecord main;
  main.label = "main";
  main.title = "main";
  main.width = 640;
  main.height = 480;
  main.decorations = false;
  fw::WindowRecord quick;
  quick.label = "quickadd";
  quick.title = "quick";
  quick.width = 520;
  quick.height = 150;
  quick.resizable = false;
  quick.decorations = false;
  quick.transparent = true;
  quick.visible = false;
  return {main, quick};
}

// What "echo" answers a page of window `label`.
std::string echo_of(const std::string& label) { return json{{"echo", label}}.dump(); }

bool iterate_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < give_up)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  return done();
}

// Runs whatever the main loop has ready, without waiting for more.
void settle() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

// The web processes this test process started: children named by WebKit.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == getpid() && comm.starts_with("WebKitWebProces") && state != 'Z')
      out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

// The texts of the labels and buttons under `widget`, in order.
void collect_texts(GtkWidget* widget, std::vector<std::string>& texts,
                   std::map<std::string, GtkButton*>& buttons) {
  if (GTK_IS_BUTTON(widget)) {
    const char* label = gtk_button_get_label(GTK_BUTTON(widget));
    if (label) {
      texts.emplace_back(label);
      buttons[label] = GTK_BUTTON(widget);
    }
    return;
  }
  if (GTK_IS_LABEL(widget)) {
    texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    return;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c; c = c->next) collect_texts(GTK_WIDGET(c->data), texts, buttons);
  g_list_free(children);
}

// What the window shows now, when it is not its page.
struct Shown {
  std::vector<std::string> texts;
  std::map<std::string, GtkButton*> buttons;
};
Shown shown_in(fw::gtk::GtkWindowImpl& w) {
  Shown out;
  GtkWidget* stack = gtk_bin_get_child(GTK_BIN(w.gtk_window()));
  EXPECT_TRUE(GTK_IS_STACK(stack));
  if (!GTK_IS_STACK(stack)) return out;
  GtkWidget* child = gtk_stack_get_visible_child(GTK_STACK(stack));
  if (child && child != GTK_WIDGET(w.view())) collect_texts(child, out.texts, out.buttons);
  return out;
}

// The application with the backend's real windows, a page of its own and a dispatcher that
// holds the commands "hold" (answered when the test says) and answers "echo" at once.
class Rig {
 public:
  Rig() {
    gtk_init(nullptr, nullptr);
    stored_ = testsupport::brotli_stored(kPage);
    files_.push_back(fw::EmbeddedFile{"/index.html", stored_, kPage.size()});
    table_.files = files_;
    fw::Context ctx;
    ctx.product_name = "Veltora Tasks";
    ctx.version = "1.0.0";
    ctx.identifier = "test.web-process-end";
    ctx.windows = two_windows();
    ctx.assets = &table_;
    fw::Plugin probe;
    probe.name = "probe";
    probe.page_gone = [this](fw::App&, const std::string& label) { ++gone[label]; };
    app_ = std::make_unique<fw::gtk::GtkApp>(
        std::move(ctx), std::vector<fw::Plugin>{probe}, std::map<std::type_index, std::any>{},
        [this](fw::App&, fw::Invocation& inv) {
          if (inv.command == "hold") return held.push_back(std::move(inv));
          inv.respond(fw::Answer::from_json(echo_of(inv.window_label)));
        },
        nullptr, std::vector<fw::WindowEventHook>{}, false);
    EXPECT_TRUE(app_->init_core());
    EXPECT_TRUE(app_->init_plugins());
    app_->first_turn();
    for (const char* label : {"main", "quickadd"}) {
      g_signal_connect(view(label), "load-changed",
                       G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer count) {
                         if (ev == WEBKIT_LOAD_STARTED) ++static_cast<int*>(count)[0];
                         if (ev == WEBKIT_LOAD_FINISHED) ++static_cast<int*>(count)[1];
                       }),
                       loads_[label].data());
    }
  }
  ~Rig() {
    app_.reset();
    settle();
  }

  fw::gtk::GtkApp& app() { return *app_; }
  fw::gtk::GtkWindowImpl& window(const std::string& label) {
    return *static_cast<fw::gtk::GtkWindowImpl*>(app_->window(label));
  }
  WebKitWebView* view(const std::string& label) { return window(label).view(); }
  int started(const std::string& label) { return loads_[label][0]; }
  int finished(const std::string& label) { return loads_[label][1]; }

  // Waits until the window has finished loading its `n`th page.
  bool loaded(const std::string& label, int n) {
    return iterate_until(
        [&] { return finished(label) >= n && !webkit_web_view_is_loading(view(label)); });
  }

  // A command from the window's page; its answer or refusal as the page sees it.
  std::string invoke(const std::string& label, const std::string& command) {
    return run_in_view(view(label), "try { return await window.__VELTORA_IPC__.invoke('" + command +
                                        "', {}); } catch (e) { return 'refused: ' + e; }");
  }

  std::vector<fw::Invocation> held;
  std::map<std::string, int> gone;

 private:
  std::vector<unsigned char> stored_;
  std::vector<fw::EmbeddedFile> files_;
  fw::EmbeddedFileTable table_;
  std::map<std::string, std::array<int, 2>> loads_;
  std::unique_ptr<fw::gtk::GtkApp> app_;
};

TEST(web_process_end, both_pages_come_back_and_nothing_of_the_old_ones_reaches_them) {
  Rig rig;
  ASSERT_TRUE(rig.loaded("main", 1));
  ASSERT_TRUE(rig.loaded("quickadd", 1));
  const auto before = web_processes();
  ASSERT_EQ(before.size(), 1u) << "the two views share one web process";

  // The old pages: each waits for a command the shell answers later, main has moved on from its
  // first address, and a body waits for main to read it.
  for (const char* label : {"main", "quickadd"}) {
    EXPECT_EQ(run_in_view(rig.view(label),
                          "window.__old = true; window.__VELTORA_IPC__.invoke('hold', {}); "
                          "return 1;"),
              "1");
  }
  EXPECT_EQ(run_in_view(rig.view("main"), "history.pushState(null, '', '/elsewhere?x'); return 1;"),
            "1");
  ASSERT_TRUE(iterate_until([&] { return rig.held.size() == 2; }));
  rig.app().ipc().bodies().put("main", std::vector<std::uint8_t>(8, 1));
  const std::map<std::string, int> gone_before = rig.gone;

  // What the shell had done for the old pages when it heard of their end.
  std::map<std::string, int> gone_at_end;
  for (const char* label : {"main", "quickadd"}) {
    g_signal_connect_data(
        rig.view(label), "web-process-terminated",
        G_CALLBACK(+[](std::function<void()>* f) { (*f)(); }),
        new std::function<void()>(
            [&rig, &gone_at_end, label] { gone_at_end[label] = rig.gone[label]; }),
        [](gpointer f, GClosure*) { delete static_cast<std::function<void()>*>(f); },
        G_CONNECT_SWAPPED);
  }

  testing::internal::CaptureStderr();
  ASSERT_EQ(kill(before[0], SIGKILL), 0);
  const bool main_back = rig.loaded("main", 2);
  const bool quick_back = rig.loaded("quickadd", 2);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(main_back) << log;
  ASSERT_TRUE(quick_back) << log;

  EXPECT_NE(log.find("window \"main\": the page's web process crashed; loading the page again"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("window \"quickadd\": the page's web process crashed; loading the page again"),
            std::string::npos)
      << log;
  for (const char* label : {"main", "quickadd"}) {
    EXPECT_GT(gone_at_end[label], gone_before.at(label))
        << label << ": the old page was let go when its process ended, not at the next load";
    EXPECT_FALSE(rig.window(label).page_stopped());
  }
  EXPECT_EQ(rig.app().ipc().bodies().size(), 0u) << "the old page's body went with it";
  EXPECT_EQ(webkit_web_view_get_uri(rig.view("main")), std::string("app://localhost/index.html"))
      << "the window's own page, not the address its old page had moved to";

  // The answers the old pages were waiting for come now: none is kept for the new pages.
  rig.held[0].respond(fw::Answer::raw({1, 2, 3}));
  rig.held[1].respond(fw::Answer::raw({4, 5, 6}));
  settle();
  EXPECT_EQ(rig.app().ipc().bodies().size(), 0u) << "no bytes kept for a page that will not read";

  // The new pages are the windows' own, fresh, and their channel works as before.
  EXPECT_EQ(web_processes().size(), 1u) << "still one web process for both";
  for (const char* label : {"main", "quickadd"}) {
    EXPECT_EQ(run_in_view(rig.view(label),
                          "return [window.__old === undefined, "
                          "window.__VELTORA_IPC__.metadata.currentWindow.label];"),
              json::array({true, label}).dump());
    EXPECT_EQ(rig.invoke(label, "echo"), echo_of(label));
  }
}

// Ends the one web process of both pages as often as the shell reloads them by itself, each time
// waiting for both pages to come back, then once more. `loads` counts the pages each window has
// loaded; the log of the ends is appended to `log`. Answers whether every end went as it should.
::testing::AssertionResult end_until_stopped(Rig& rig, int& loads, std::string& log) {
  testing::internal::CaptureStderr();
  for (std::size_t i = 0; i < fw::PageRestarts::kReloads; ++i) {
    webkit_web_view_terminate_web_process(rig.view("main"));
    ++loads;
    if (!rig.loaded("main", loads) || !rig.loaded("quickadd", loads)) {
      log += testing::internal::GetCapturedStderr();
      return ::testing::AssertionFailure() << "end " << i + 1 << " not reloaded\n" << log;
    }
  }
  webkit_web_view_terminate_web_process(rig.view("main"));
  const bool stopped = iterate_until(
      [&] { return rig.window("main").page_stopped() && rig.window("quickadd").page_stopped(); });
  settle();
  log += testing::internal::GetCapturedStderr();
  if (!stopped) return ::testing::AssertionFailure() << "the windows did not stop\n" << log;
  return ::testing::AssertionSuccess();
}

TEST(web_process_end, a_page_that_keeps_ending_stops_being_reloaded_and_says_so) {
  Rig rig;
  ASSERT_TRUE(rig.loaded("main", 1));
  ASSERT_TRUE(rig.loaded("quickadd", 1));

  // Each end takes both pages (one process); the first few are reloaded by the shell, the next
  // one within the time is not: neither window loads its page again, each says why instead.
  int loads = 1;
  std::string log;
  ASSERT_TRUE(end_until_stopped(rig, loads, log));
  for (const char* label : {"main", "quickadd"}) {
    EXPECT_EQ(rig.started(label), loads) << label << " started another load";
    EXPECT_FALSE(webkit_web_view_is_loading(rig.view(label)));
    EXPECT_NE(log.find("window \"" + std::string(label) +
                       "\": the page's web process was ended by the program; loading the page "
                       "again"),
              std::string::npos)
        << log;
  }
  EXPECT_NE(log.find("window \"main\": the page's web process was ended by the program, 4 times "
                     "within 120 s; the page is not loaded again until the user asks"),
            std::string::npos)
      << log;

  const Shown main = shown_in(rig.window("main"));
  EXPECT_EQ(main.texts,
            (std::vector<std::string>{"This window stopped working",
                                      "Its page closed unexpectedly several times in a short "
                                      "while, so Veltora Tasks stopped reloading it.",
                                      "Load again", "Close"}));
  ASSERT_TRUE(main.buttons.contains("Load again"));
  EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(main.buttons.at("Load again"))));

  // The message's other button puts the window away as the page's own close would; the window
  // stays, with its message, for the next time it is shown.
  auto& quick = rig.window("quickadd");
  quick.show();
  settle();
  ASSERT_TRUE(quick.is_visible());
  const Shown in_quick = shown_in(quick);
  ASSERT_TRUE(in_quick.buttons.contains("Close"));
  gtk_button_clicked(in_quick.buttons.at("Close"));
  EXPECT_FALSE(quick.is_visible());
  EXPECT_EQ(rig.app().window("quickadd"), &quick);
  EXPECT_TRUE(quick.page_stopped());
  EXPECT_EQ(rig.started("quickadd"), loads);

  // "Load again" loads main's page again; the count starts afresh, so the next end is reloaded by
  // itself.
  gtk_button_clicked(main.buttons.at("Load again"));
  ASSERT_TRUE(rig.loaded("main", loads + 1));
  EXPECT_FALSE(rig.window("main").page_stopped());
  EXPECT_EQ(rig.invoke("main", "echo"), echo_of("main"));

  webkit_web_view_terminate_web_process(rig.view("main"));
  ASSERT_TRUE(rig.loaded("main", loads + 2));
  EXPECT_FALSE(rig.window("main").page_stopped());
  EXPECT_EQ(rig.invoke("main", "echo"), echo_of("main"));
}

// Both pages run in one web process, so the user's "Load again" in one window answers for every
// window: the other stopped window comes back too, without a second "Load again", and the count
// starts afresh for both.
TEST(web_process_end, load_again_in_one_window_brings_back_every_stopped_window) {
  Rig rig;
  ASSERT_TRUE(rig.loaded("main", 1));
  ASSERT_TRUE(rig.loaded("quickadd", 1));
  int loads = 1;
  std::string log;
  ASSERT_TRUE(end_until_stopped(rig, loads, log));
  ASSERT_FALSE(rig.window("quickadd").is_visible());

  const Shown main = shown_in(rig.window("main"));
  ASSERT_TRUE(main.buttons.contains("Load again"));
  gtk_button_clicked(main.buttons.at("Load again"));
  ASSERT_TRUE(rig.loaded("main", loads + 1));
  EXPECT_EQ(rig.invoke("main", "echo"), echo_of("main"));

  // Quick add as the hotkey and the tray bring it up: its own page, loaded, fresh and answering.
  auto& quick = rig.window("quickadd");
  veltora::show_quick_add(rig.app());
  settle();
  EXPECT_TRUE(quick.is_visible());
  EXPECT_FALSE(quick.page_stopped()) << "quick add showed that it stopped";
  EXPECT_TRUE(shown_in(quick).texts.empty());
  ASSERT_TRUE(rig.loaded("quickadd", loads + 1));
  EXPECT_FALSE(quick.page_stopped());
  EXPECT_EQ(webkit_web_view_get_uri(quick.view()), std::string("app://localhost/index.html"));
  EXPECT_EQ(gtk_window_get_focus(quick.gtk_window()), GTK_WIDGET(quick.view()));
  EXPECT_EQ(rig.invoke("quickadd", "echo"), echo_of("quickadd"));
  EXPECT_EQ(rig.started("quickadd"), loads + 1) << "loaded once, not once more when shown";

  // Afresh for both windows: as many ends as before are reloaded by themselves again, in each.
  loads += 1;
  testing::internal::CaptureStderr();
  for (std::size_t i = 0; i < fw::PageRestarts::kReloads; ++i) {
    webkit_web_view_terminate_web_process(rig.view("main"));
    ++loads;
    const bool back = rig.loaded("main", loads) && rig.loaded("quickadd", loads);
    if (!back || rig.window("main").page_stopped() || quick.page_stopped()) {
      ADD_FAILURE() << "end " << i + 1 << " after \"Load again\" not reloaded in both\n"
                    << testing::internal::GetCapturedStderr();
      return;
    }
  }
  testing::internal::GetCapturedStderr();
  for (const char* label : {"main", "quickadd"})
    EXPECT_EQ(rig.invoke(label, "echo"), echo_of(label));
}

// Ends far enough apart never add up: a page that ends once in a while always comes back.
TEST(page_restarts, only_ends_close_together_stop_the_reloads) {
  using Clock = fw::PageRestarts::Clock;
  const Clock::time_point t0{};
  const auto within = fw::PageRestarts::kWithin;
  struct Case {
    const char* what;
    std::vector<Clock::duration> ends;
    std::vector<bool> reloads;
  };
  const Case cases[] = {
      {"four in a row", {0s, 1s, 2s, 3s}, {true, true, true, false}},
      {"the first falls out of the time", {0s, 1s, 2s, within}, {true, true, true, true}},
      {"one a little more often than the time",
       {0s, within, 2 * within, 3 * within, 4 * within},
       {true, true, true, true, true}},
  };
  for (const auto& c : cases) {
    fw::PageRestarts restarts;
    for (std::size_t i = 0; i < c.ends.size(); ++i)
      EXPECT_EQ(restarts.ended(t0 + c.ends[i]), c.reloads[i]) << c.what << ", end " << i + 1;
  }
  fw::PageRestarts reset;
  for (auto at : {0s, 1s, 2s, 3s}) reset.ended(t0 + at);
  reset.reset();
  EXPECT_TRUE(reset.ended(t0 + 4s)) << "the user's reload starts the count afresh";
}

}  // namespace
