// Whether a freedesktop notification service can be reached on the session bus: running now, or
// startable by the bus on the first call.
#pragma once

#include <expected>
#include <string>

namespace fw::notifications {

// Succeeds when org.freedesktop.Notifications has an owner or is activatable; otherwise the
// user-facing cause. Asks only the bus daemon, which answers at once.
std::expected<void, std::string> service_reachable();

}  // namespace fw::notifications
