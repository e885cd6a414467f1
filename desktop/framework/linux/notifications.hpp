// Desktop notifications through the freedesktop notification service (org.freedesktop.Notifications
// on the session bus), with a watch for each notification's first outcome.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>

namespace fw::notifications {

// The action a click on the notification's body invokes.
inline constexpr std::string_view kDefaultAction = "default";

struct Notification {
  std::string app_name;       // empty: the service's own default
  std::string desktop_entry;  // sent as the "desktop-entry" hint when not empty
  std::string summary;
  std::string body;
  std::int32_t expire_timeout_ms = 7000;
  bool suppress_sound = true;
};

// Why the service closed a notification (its NotificationClosed reasons).
enum class CloseReason { kExpired, kDismissedByUser, kClosedByCall, kOther };

struct Activated {
  std::string action_key;
};
struct Closed {
  CloseReason reason;
};
using Outcome = std::variant<Activated, Closed>;

// A shown notification and the watch for its first outcome. Move-only; used by one thread at a
// time (it may be handed to another thread).
class ShownNotification {
 public:
  struct Watch;

  ShownNotification(ShownNotification&&) noexcept;
  ShownNotification& operator=(ShownNotification&&) noexcept;
  ~ShownNotification();

  std::uint32_t id() const;

  // Blocks without a time-out until the first outcome. Fails with the cause when the
  // service leaves the bus before one arrives.
  std::expected<Outcome, std::string> wait_first_outcome();

 private:
  friend std::expected<ShownNotification, std::string> show(const Notification& notification);
  explicit ShownNotification(std::unique_ptr<Watch> watch);
  std::unique_ptr<Watch> watch_;
};

// Shows `notification` with the default action, so a click activates it. Blocks the caller until
// the service answers (a few seconds at most). The error text is the user-facing cause.
std::expected<ShownNotification, std::string> show(const Notification& notification);

}  // namespace fw::notifications
