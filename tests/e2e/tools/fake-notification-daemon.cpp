// A stand-in notification service for the desktop end-to-end tests: owns
// org.freedesktop.Notifications on the session bus, reports every Notify on stdout and plays the
// user's part on the commands it reads from stdin, one line each.
//
// Written:  "ready" once the service name is owned (or "error <text>" and exit 1),
//           "notify <json>" for each Notify it answered, with the keys id, app_name, replaces_id,
//           summary, body, actions (key, label, key, label…), suppress_sound and desktop_entry
//           (null when the hint was not sent) and expire_timeout.
// Read; each answers "ok" or "error <text>":
//   action <id> [key]     emit ActionInvoked(id, key), key "default" when left out
//   close <id> <reason>   emit NotificationClosed(id, reason): 1 expired, 2 dismissed, 3 closed
//                         by a call, 4 undefined
//   click <id>            what a daemon does on a click: ActionInvoked(id, "default"), then
//                         NotificationClosed(id, 2)
//   refuse <text>         answer every later Notify with a D-Bus error carrying <text>
//   vanish                leave the bus, as a crashing daemon would
//   quit                  end (also at the end of stdin)
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "command_loop.hpp"
#include "support/fake_notification_daemon.hpp"

namespace {

using veltora::e2e::CommandLoop;
using veltora::e2e::say;
using veltora::test::FakeNotificationDaemon;
using veltora::test::ReceivedNotification;

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string to_json(const ReceivedNotification& n) {
  std::string out = "{\"id\":" + std::to_string(n.id);
  out += ",\"app_name\":" + json_string(n.app_name);
  out += ",\"replaces_id\":" + std::to_string(n.replaces_id);
  out += ",\"summary\":" + json_string(n.summary);
  out += ",\"body\":" + json_string(n.body);
  out += ",\"actions\":[";
  for (size_t i = 0; i < n.actions.size(); ++i) out += (i ? "," : "") + json_string(n.actions[i]);
  out += "],\"suppress_sound\":";
  out += n.suppress_sound ? (*n.suppress_sound ? "true" : "false") : "null";
  out += ",\"desktop_entry\":" + (n.desktop_entry ? json_string(*n.desktop_entry) : "null");
  out += ",\"expire_timeout\":" + std::to_string(n.expire_timeout) + "}";
  return out;
}

struct Driver {
  std::unique_ptr<FakeNotificationDaemon> daemon;
  CommandLoop* loop = nullptr;
  size_t reported = 0;

  // Notify is served on the daemon's own thread; its calls are picked up here and written out.
  void report_new() {
    auto all = daemon->received();
    for (; reported < all.size(); ++reported) say("notify " + to_json(all[reported]));
  }

  static std::optional<std::uint32_t> read_id(std::istringstream& in) {
    long long id = -1;
    if (!(in >> id) || id < 0 || id > 0xffffffffLL) return std::nullopt;
    return static_cast<std::uint32_t>(id);
  }

  void handle(const std::string& cmd, std::istringstream& in) {
    if (cmd == "action") {
      auto id = read_id(in);
      if (!id) return say("error action needs an id");
      std::string key = "default";
      in >> key;
      daemon->invoke_action(*id, key.c_str());
      say("ok");
    } else if (cmd == "close") {
      auto id = read_id(in);
      unsigned reason = 0;
      if (!id || !(in >> reason)) return say("error close needs an id and a reason");
      daemon->close(*id, reason);
      say("ok");
    } else if (cmd == "click") {
      auto id = read_id(in);
      if (!id) return say("error click needs an id");
      daemon->click(*id);
      say("ok");
    } else if (cmd == "refuse") {
      std::string text;
      std::getline(in >> std::ws, text);
      daemon->refuse_with(text.empty() ? "refused" : text);
      say("ok");
    } else if (cmd == "vanish") {
      daemon->vanish();
      say("ok");
    } else {
      say("error unknown command " + cmd);
    }
  }
};

}  // namespace

int main() {
  auto started = FakeNotificationDaemon::start();
  if (!started) {
    say("error " + started.error());
    return 1;
  }
  Driver driver;
  driver.daemon = std::move(*started);
  CommandLoop loop;
  loop.handle = [&](const std::string& cmd, std::istringstream& in) { driver.handle(cmd, in); };
  loop.tick = [&] { driver.report_new(); };
  loop.run();
  driver.daemon.reset();
  return 0;
}
