// Desktop toasts against a fake notification service on the test's session bus: the shown
// notification, clicks handed back to the pages, dismissals, refusals and a service that leaves.
#include "lib/toast.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_notification_daemon.hpp"
#include "veltora/build_config.hpp"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using veltora::test::FakeNotificationDaemon;

// Stands in for the GTK application: a UI thread that runs what is posted to it, and a record
// of every event sent to the pages.
class RecordingApp final : public fw::App {
 public:
  struct Emitted {
    std::string event;
    std::string payload;
    // Worked out inside the emit call by comparing the calling thread with ui_id_, because a test
    // that reads the record later runs on its own thread and could no longer tell.
    bool on_ui_thread = false;
  };

  RecordingApp() {
    context_.identifier = std::string(veltora::build::kIdentifier);
    // Held until the constructor ends. run_ui takes the same mutex first, so it cannot run posted
    // work before ui_id_ is written; without the lock an early emit could compare itself with an
    // id that is not set yet.
    std::lock_guard lock(mutex_);
    ui_ = std::thread([this] { run_ui(); });
    ui_id_ = ui_.get_id();
  }

  // Work already posted still runs: run_ui returns only when the queue is empty, so the join waits
  // for the remaining functions. The flag is set under the mutex so that the UI thread cannot miss
  // it between testing its condition and going to sleep. The inner scope releases the mutex before
  // the join, since the UI thread needs it to wake up.
  ~RecordingApp() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    ui_.join();
  }

  const fw::Context& context() const override { return context_; }
  fw::Window* window(std::string_view) override { return nullptr; }
  std::vector<fw::Window*> windows() override { return {}; }

  void emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back(
        {std::string(event), std::string(payload_json), std::this_thread::get_id() == ui_id_});
    changed_.notify_all();
  }
  void emit_to(std::string_view label, std::string_view event,
               std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back({"to " + std::string(label) + ": " + std::string(event),
                        std::string(payload_json), std::this_thread::get_id() == ui_id_});
    changed_.notify_all();
  }
  void post_to_ui(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
    changed_.notify_all();
  }
  void exit(int) override {}

  // The deadline only keeps a broken build from hanging the suite.
  bool wait_for_emits(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The count is the total since the app was made, not the number of new events, so a test
    // waiting for its second click passes 2. The UI thread sleeps on the same condition variable,
    // which is why the notifying calls use notify_all: notify_one could wake the wrong sleeper.
    return changed_.wait_for(lock, 10s, [&] { return emitted_.size() >= count; });
  }

  std::vector<Emitted> emitted() {
    std::lock_guard lock(mutex_);
    // A copy made under the lock, so a test can index and loop over it while watch threads are
    // still adding events.
    return emitted_;
  }

 private:
  void run_ui() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || !posted_.empty(); });
      if (posted_.empty()) return;
      auto fn = std::move(posted_.front());
      posted_.pop_front();
      // The mutex is not recursive and the posted function usually calls emit, which locks it
      // again. Running the function with the lock held would deadlock, and it would also block
      // other threads from posting.
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  fw::Context context_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> posted_;
  std::vector<Emitted> emitted_;
  bool stopping_ = false;
  // Started in the constructor body rather than by an initializer, so the members that run_ui
  // uses, including the later ui_id_, have been constructed before the thread can touch them.
  std::thread ui_;
  std::thread::id ui_id_;
};

// The two answers are independent, so a test can have a package whose app id cannot be read or is
// empty. A missing package is reported as an error, not as an empty name.
class FakePackage final : public veltora::PackageIdentity {
 public:
  FakePackage(std::optional<std::string> package, std::expected<std::string, std::string> aumid)
      : package_(std::move(package)), aumid_(std::move(aumid)) {}
  std::expected<std::string, std::string> current_package() const override {
    if (!package_) return std::unexpected("no package");
    return *package_;
  }
  std::expected<std::string, std::string> app_user_model_id() const override { return aumid_; }

 private:
  std::optional<std::string> package_;
  std::expected<std::string, std::string> aumid_;
};

// Watch threads still alive, by the name they carry.
int toast_threads() {
  int count = 0;
  std::error_code ec;
  // The error_code form makes an unreadable /proc give an empty loop and a count of 0 instead of
  // an exception. A thread that ends between being listed and being opened has no readable comm
  // file and is left out. Linux cuts thread names to 15 characters; "veltora-toast" has 13, so the
  // whole name can be compared.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "veltora-toast") ++count;
  }
  return count;
}

// Watch threads start and end on their own time, so a single look at their count would be a race.
// The condition is tried at least once, then every 5 ms for about 10 seconds, and false means it
// did not hold within that time.
bool eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(toast_app_id, package_app_id_first_then_the_configured_identifier) {
  struct Case {
    const char* name;
    std::optional<std::string> package;
    std::expected<std::string, std::string> aumid;
    std::string configured;
    std::string expected;
  };
  // The app id wins only when the process has a package and the id was read and is not empty. A
  // read error, an empty id and a missing package all fall back to the configured identifier, and
  // with nothing configured the result is the empty string.
  const Case cases[] = {
      {"packaged", "VeltoraTasks_1.0_x64__8wekyb3d8bbwe", "VeltoraTasks_8wekyb3d8bbwe!App",
       "example.veltora.tasks", "VeltoraTasks_8wekyb3d8bbwe!App"},
      {"app id read fails", "VeltoraTasks_1.0_x64__8wekyb3d8bbwe",
       std::unexpected("Element not found."), "example.veltora.tasks", "example.veltora.tasks"},
      {"empty app id", "VeltoraTasks_1.0_x64__8wekyb3d8bbwe", "", "example.veltora.tasks",
       "example.veltora.tasks"},
      {"no package", std::nullopt, std::unexpected("no package"), "example.veltora.tasks",
       "example.veltora.tasks"},
      {"nothing configured", std::nullopt, std::unexpected("no package"), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(veltora::toast_app_id(FakePackage(c.package, c.aumid), c.configured), c.expected);
  }
  EXPECT_EQ(veltora::toast_app_id(veltora::system_package_identity(), "example.veltora.tasks"),
            "example.veltora.tasks");
}

class toast_with_service : public ::testing::Test {
 protected:
  // GoogleTest still calls TearDown after a skip here, so daemon_ may be null there; resetting a
  // null unique_ptr does nothing.
  void SetUp() override {
    if (!veltora::test::session_bus_address())
      GTEST_SKIP() << "no session bus; run under dbus-run-session";
    auto daemon = FakeNotificationDaemon::start();
    if (!daemon) GTEST_SKIP() << "cannot run the fake notification service: " << daemon.error();
    daemon_ = std::move(*daemon);
  }

  void TearDown() override {
    // The service leaves first, so every watch still waiting ends before the app goes away.
    daemon_.reset();
    // The count covers the whole process. A watch left over from this test would be counted in the
    // next one and break its exact numbers.
    EXPECT_TRUE(eventually([] { return toast_threads() == 0; }));
  }

  // Shows a toast and answers the id the service gave it.
  std::uint32_t show(std::optional<std::string> extra) {
    std::size_t before = daemon_->received().size();
    auto reply = veltora::desktop_toast(app_, "Agent needs you", "Juno is blocked on review",
                                        std::move(extra));
    // These are EXPECT checks because an ASSERT cannot be used in a function that returns a value.
    // The streamed text is evaluated only when the check fails, so error() is not read from a
    // successful reply.
    EXPECT_TRUE(reply.has_value()) << reply.error();
    auto received = daemon_->received();
    EXPECT_EQ(received.size(), before + 1);
    return received.empty() ? 0 : received.back().id;
  }

  RecordingApp app_;
  std::unique_ptr<FakeNotificationDaemon> daemon_;
};

TEST_F(toast_with_service, shows_one_silent_notification_with_a_default_action) {
  auto reply =
      veltora::desktop_toast(app_, "Agent needs you", "Juno is blocked on review", std::nullopt);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->json, "null");
  EXPECT_FALSE(reply->bytes.has_value());

  auto received = daemon_->received();
  ASSERT_EQ(received.size(), 1u);
  const auto& n = received[0];
  EXPECT_EQ(n.app_name, veltora::build::kIdentifier);
  EXPECT_EQ(n.desktop_entry, std::string(veltora::build::kIdentifier));
  EXPECT_EQ(n.summary, "Agent needs you");
  EXPECT_EQ(n.body, "Juno is blocked on review");
  // Actions travel as a flat list of key and label pairs, so one action takes two entries. In the
  // desktop notification protocol the key "default" belongs to a click on the notification itself.
  ASSERT_GE(n.actions.size(), 2u);
  EXPECT_EQ(n.actions[0], "default");
  EXPECT_EQ(n.suppress_sound, true);
  // In the protocol 0 means the notification does not expire and -1 leaves the time to the
  // service, so a positive value is a real limit in milliseconds. A replaces_id of 0 asks for a
  // new notification instead of overwriting an earlier one.
  EXPECT_GT(n.expire_timeout, 0);
  EXPECT_EQ(n.replaces_id, 0u);

  // One watch thread per shown toast, until its outcome.
  EXPECT_TRUE(eventually([] { return toast_threads() == 1; }));
  daemon_->close(n.id, 1);
  EXPECT_TRUE(eventually([] { return toast_threads() == 0; }));
}

TEST_F(toast_with_service, packaged_process_shows_under_the_package_app_id) {
  FakePackage package("VeltoraTasks_1.0_x64__8wekyb3d8bbwe", "VeltoraTasks_8wekyb3d8bbwe!App");
  auto reply = veltora::desktop_toast(app_, package, "Title", "Body", std::nullopt);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  auto received = daemon_->received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].app_name, "VeltoraTasks_8wekyb3d8bbwe!App");
  EXPECT_EQ(received[0].desktop_entry, std::string("VeltoraTasks_8wekyb3d8bbwe!App"));
  daemon_->close(received[0].id, 2);
}

TEST_F(toast_with_service, click_hands_the_extra_value_back_unchanged) {
  struct Case {
    std::optional<std::string> extra;
    std::string payload;
  };
  // The extra value is JSON text that goes into the payload as it stands. The values false, 0 and
  // the empty string are here because a plain truth test would turn them into null; only a missing
  // value becomes null. Payloads are compared as text, so key order, 2.5 and unescaped UTF-8 must
  // survive too.
  const Case cases[] = {
      {std::nullopt, R"({"extra":null})"},
      {"false", R"({"extra":false})"},
      {"0", R"({"extra":0})"},
      {R"("")", R"({"extra":""})"},
      {R"("inbox")", R"({"extra":"inbox"})"},
      {R"({"to":"task","taskId":"t-42","orgId":"org-7","meta":{"ids":[1,2.5,null],"ok":true}})",
       R"({"extra":{"to":"task","taskId":"t-42","orgId":"org-7","meta":{"ids":[1,2.5,null],"ok":true}}})"},
      {R"(["a",{"b":"ü ✓"}])", R"({"extra":["a",{"b":"ü ✓"}]})"},
  };
  std::size_t index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    std::uint32_t id = show(c.extra);
    daemon_->click(id);
    // Emits add up over the loop, so case number index waits for index + 1 of them and then reads
    // its own entry at index.
    ASSERT_TRUE(app_.wait_for_emits(index + 1));
    auto emitted = app_.emitted();
    EXPECT_EQ(emitted[index].event, "veltora://toast-activated");
    EXPECT_EQ(emitted[index].payload, c.payload);
    EXPECT_TRUE(emitted[index].on_ui_thread) << "events go to the pages from the UI thread";
    EXPECT_TRUE(eventually([] { return toast_threads() == 0; }));
    ++index;
  }
  // The close that follows each click is not a second outcome.
  EXPECT_EQ(app_.emitted().size(), std::size(cases));
}

TEST_F(toast_with_service, dismissal_for_any_reason_emits_nothing_and_ends_the_watch) {
  // The protocol defines 1 as expired, 2 as dismissed by the user, 3 as closed by a call and 4 as
  // undefined; 77 lies outside that list and must end the watch just the same.
  for (std::uint32_t reason : {1u, 2u, 3u, 4u, 77u}) {
    SCOPED_TRACE(reason);
    std::uint32_t id = show(R"({"to":"inbox"})");
    // Waiting for the watch to appear first gives the later check for 0 its meaning; otherwise
    // that check could pass before the thread had started.
    EXPECT_TRUE(eventually([] { return toast_threads() == 1; }));
    daemon_->close(id, reason);
    EXPECT_TRUE(eventually([] { return toast_threads() == 0; }));
  }
  EXPECT_TRUE(app_.emitted().empty());
}

TEST_F(toast_with_service, only_the_toasts_own_first_outcome_counts) {
  std::uint32_t mine = show(R"("mine")");
  std::uint32_t other = show(R"("other")");
  EXPECT_TRUE(eventually([] { return toast_threads() == 2; }));
  // Outcomes of notifications that are not ours leave both watches alone.
  daemon_->close(other + 100, 2);
  daemon_->invoke_action(other + 101, "default");
  daemon_->click(mine);
  ASSERT_TRUE(app_.wait_for_emits(1));
  // Ends the second watch without a click, so the single event expected at the end can only come
  // from the first toast.
  daemon_->close(other, 1);
  EXPECT_TRUE(eventually([] { return toast_threads() == 0; }));

  // A click that arrives after the toast timed out is not reported.
  std::uint32_t late = show(R"("late")");
  daemon_->close(late, 1);
  daemon_->invoke_action(late, "default");
  EXPECT_TRUE(eventually([] { return toast_threads() == 0; }));

  auto emitted = app_.emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].payload, R"({"extra":"mine"})");
}

TEST_F(toast_with_service, two_toasts_report_their_clicks_in_click_order) {
  std::uint32_t first = show(R"({"to":"inbox"})");
  std::uint32_t second = show(R"({"to":"agents"})");
  EXPECT_TRUE(eventually([] { return toast_threads() == 2; }));

  daemon_->click(second);
  // Each toast has its own watch thread. Waiting for the first event before the next click fixes
  // the order; two clicks in a row would let the threads race.
  ASSERT_TRUE(app_.wait_for_emits(1));
  daemon_->click(first);
  ASSERT_TRUE(app_.wait_for_emits(2));

  std::vector<std::string> payloads;
  for (const auto& e : app_.emitted()) payloads.push_back(e.payload);
  EXPECT_THAT(payloads, ElementsAre(R"({"extra":{"to":"agents"}})", R"({"extra":{"to":"inbox"}})"));
  EXPECT_TRUE(eventually([] { return toast_threads() == 0; }));
}

TEST_F(toast_with_service, refusal_rejects_with_the_services_text_and_starts_no_watch) {
  daemon_->refuse_with("Notifications are paused");
  auto reply = veltora::desktop_toast(app_, "Title", "Body", R"("x")");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "Could not show the notification: Notifications are paused");
  // Looked at once, not through eventually, which would also accept a watch that started and then
  // ended.
  EXPECT_EQ(toast_threads(), 0);
}

TEST_F(toast_with_service, service_leaving_ends_every_waiting_watch_with_the_error_line) {
  show(R"("a")");
  show(R"("b")");
  EXPECT_TRUE(eventually([] { return toast_threads() == 2; }));

  ::testing::internal::CaptureStderr();
  daemon_->vanish();
  // The watch threads write the lines, so the capture may be read only after they have ended.
  bool ended = eventually([] { return toast_threads() == 0; });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ended);

  const std::string line =
      "[notify] activation watch ended with an error: failed to get notification response: "
      "the notification service left the session bus\n";
  std::size_t first = err.find(line);
  ASSERT_NE(first, std::string::npos) << err;
  // The second search begins behind the first match, so two watches must have written two lines;
  // one shared line would fail here.
  EXPECT_NE(err.find(line, first + line.size()), std::string::npos) << err;
  EXPECT_TRUE(app_.emitted().empty());
}

TEST(toast_without_service, show_rejects_and_starts_no_watch) {
  if (!veltora::test::session_bus_address())
    GTEST_SKIP() << "no session bus; run under dbus-run-session";
  if (veltora::test::notification_service_reachable())
    GTEST_SKIP() << "a notification service is running on this bus";
  RecordingApp app;
  auto reply = veltora::desktop_toast(app, "Title", "Body", std::nullopt);
  ASSERT_FALSE(reply.has_value());
  EXPECT_THAT(reply.error(), StartsWith("Could not show the notification: "));
  // The prefix alone is not enough: some reason has to follow it.
  EXPECT_GT(reply.error().size(), std::string("Could not show the notification: ").size());
  EXPECT_EQ(toast_threads(), 0);
  EXPECT_TRUE(app.emitted().empty());
}

}  // namespace
