// `desktop_toast`: one desktop notification per call, and the click on it handed back to the pages
// as the event "veltora://toast-activated" {"extra": <the page's value>}.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "lib/command.hpp"
#include "lib/package.hpp"

namespace veltora {

inline constexpr std::string_view kToastActivatedEvent = "veltora://toast-activated";

// The app id a toast is shown under: the package's app id when the process has package identity
// and it is not empty, else `configured`; empty leaves the notification service's default.
std::string toast_app_id(const PackageIdentity& package, std::string_view configured);

// {"extra":<extra_json>}; none becomes null. `extra_json` is spliced in unchanged.
std::string toast_activated_payload(const std::optional<std::string>& extra_json);

// Shows the toast (blocking the UI thread only while the notification service answers) and starts
// its watch thread "veltora-toast". Answers null once shown; rejects with the notification layer's
// error text when the toast cannot be shown. `extra_json` is the compact JSON text of `extra`, or
// none when the page gave none or null.
fw::Reply desktop_toast(fw::App& app, const std::string& title, const std::string& body,
                        std::optional<std::string> extra_json);
fw::Reply desktop_toast(fw::App& app, const PackageIdentity& package, const std::string& title,
                        const std::string& body, std::optional<std::string> extra_json);

inline constexpr CommandDecl<Runs::ui, void, std::string, std::string, AnyJson> kDesktopToast{
    "desktop_toast", {"title", "body", "extra"}};
void add_toast_command(CommandRegistry& registry);

}  // namespace veltora
