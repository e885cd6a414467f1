// Following the notification service on the session bus: it arrives, leaves like a crashing
// daemon, comes back, and each change is reported once on the thread that runs the main loop.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "framework/gtk/notification_permission.hpp"
#include "support/fake_notification_daemon.hpp"

namespace {

using veltora::test::FakeNotificationDaemon;

// Runs the default main context until `done` holds (or a generous limit passes).
bool spin_until(const std::function<bool()>& done) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

TEST(notification_presence, follows_the_service_leaving_and_coming_back) {
  if (!veltora::test::session_bus_address())
    GTEST_SKIP() << "no session bus; run under dbus-run-session";
  if (veltora::test::notification_service_reachable())
    GTEST_SKIP() << "a notification service is running on this bus";

  std::vector<bool> changes;
  auto presence = std::make_unique<fw::gtk::NotificationPresence>(
      [&](bool present) { changes.push_back(present); });
  EXPECT_FALSE(presence->present());

  auto first = FakeNotificationDaemon::start();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(spin_until([&] { return changes.size() == 1; }));
  EXPECT_TRUE(presence->present());

  (*first)->vanish();
  ASSERT_TRUE(spin_until([&] { return changes.size() == 2; }));
  EXPECT_FALSE(presence->present());

  first->reset();
  auto second = FakeNotificationDaemon::start();
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(spin_until([&] { return changes.size() == 3; }));
  EXPECT_TRUE(presence->present());
  EXPECT_EQ(changes, (std::vector<bool>{true, false, true}));

  // Once dropped it reports nothing more, even when the service goes.
  presence.reset();
  second->reset();
  g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(changes.size(), 3u);
}

}  // namespace
