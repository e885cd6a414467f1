#include "lib/toast.hpp"

#include <pthread.h>

#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "framework/linux/notifications.hpp"

namespace veltora {
namespace {

namespace notify = fw::notifications;

// Long enough to read two lines; the service may keep the toast in its history after that.
constexpr std::int32_t kToastExpireMs = 7000;

// Waits for the toast's first outcome; only an activation reaches the pages.
void toast_watch_thread(fw::App& app, notify::ShownNotification toast, std::string payload) {
  auto outcome = toast.wait_first_outcome();
  if (!outcome) {
    std::string line =
        "[notify] activation watch ended with an error: "
        "failed to get notification response: " +
        outcome.error() + "\n";
    std::fputs(line.c_str(), stderr);
    return;
  }
  if (!std::holds_alternative<notify::Activated>(*outcome)) return;
  try {
    app.post_to_ui(
        [&app, payload = std::move(payload)] { app.emit(kToastActivatedEvent, payload); });
  } catch (...) {
    // A failed emit is dropped: the click then does nothing.
  }
}

}  // namespace

std::string toast_app_id(const PackageIdentity& package, std::string_view configured) {
  // A failed read only means no package identity; it is not worth reporting.
  if (auto id = package.app_user_model_id(); id && !id->empty()) return *id;
  return std::string(configured);
}

std::string toast_activated_payload(const std::optional<std::string>& extra_json) {
  return "{\"extra\":" + extra_json.value_or("null") + "}";
}

fw::Reply desktop_toast(fw::App& app, const PackageIdentity& package, const std::string& title,
                        const std::string& body, std::optional<std::string> extra_json) {
  notify::Notification notification;
  notification.app_name = toast_app_id(package, app.context().identifier);
  notification.desktop_entry = notification.app_name;
  notification.summary = title;
  notification.body = body;
  notification.expire_timeout_ms = kToastExpireMs;
  notification.suppress_sound = true;

  auto shown = notify::show(notification);
  if (!shown) return std::unexpected(shown.error());

  try {
    std::thread watch(
        [&app, toast = std::move(*shown), payload = toast_activated_payload(extra_json)]() mutable {
          toast_watch_thread(app, std::move(toast), std::move(payload));
        });
    // Named from here so the thread carries its name from the moment the command returns.
    pthread_setname_np(watch.native_handle(), "veltora-toast");
    watch.detach();
  } catch (const std::system_error& e) {
    // The toast stays up, but its click does nothing.
    std::string line =
        "[notify] could not start the activation watch: " + e.code().message() + "\n";
    std::fputs(line.c_str(), stderr);
  }
  return fw::Answer::from_json("null");
}

fw::Reply desktop_toast(fw::App& app, const std::string& title, const std::string& body,
                        std::optional<std::string> extra_json) {
  return desktop_toast(app, system_package_identity(), title, body, std::move(extra_json));
}

void add_toast_command(CommandRegistry& registry) {
  registry.add(kDesktopToast,
               [](fw::App& app, const std::string& title, const std::string& body,
                  const AnyJson& extra) -> Result<void> {
                 auto shown = desktop_toast(app, title, body, extra.text);
                 if (!shown) return std::unexpected(shown.error());
                 return {};
               });
}

}  // namespace veltora
