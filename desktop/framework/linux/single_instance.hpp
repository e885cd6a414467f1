// One running instance per user. The first process of the program listens on an abstract Unix
// socket named from the application identifier; a later launch connects, hands over its working
// folder and arguments, and ends. Abstract names vanish with their process, so a crashed instance
// never leaves a stale name behind.
#pragma once

#include <glib.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::single_instance {

// The abstract socket name (without the leading NUL byte): the identifier, "-sim", the user id
// and the X display, so that each user's graphical session has an instance of its own (abstract
// names are shared by every user and session of the machine).
std::string socket_name(std::string_view identifier);

// The hand-over message: the working folder, "|", the arguments (program path first) joined by
// "|", and a terminating NUL byte.
std::string build_message(std::string_view cwd, const std::vector<std::string>& args);

struct Message {
  std::string cwd;
  std::vector<std::string> args;  // program path first
  bool operator==(const Message&) const = default;
};

// A message longer than this is dropped unread (a command line is far shorter).
inline constexpr std::size_t kMaxMessageBytes = 1 << 20;

// Reads the text of one message, the bytes before its terminating NUL. None when it is
// malformed: empty, longer than kMaxMessageBytes, holding a NUL, or without the "|" that
// separates the working folder from the program path.
std::optional<Message> parse_message(std::string_view text);

// Receives hand-over messages on a main context while it is alive.
class Listener {
 public:
  using Callback = std::function<void(Message)>;
  virtual ~Listener() = default;
};

// Where a launch stands after trying to become the instance.
enum class Role {
  kFirst,       // holds the name and listens
  kHandedOver,  // another instance took this launch's message: end this process
  kOrdinary,    // the name is held but nobody answered: run without the single-instance service
};

struct Claim {
  Role role = Role::kOrdinary;
  std::unique_ptr<Listener> listener;  // kFirst only
  std::string note;                    // kOrdinary: why (for a diagnostic line)
};

// Takes the name and listens, calling `on_message` on the thread that runs `context` (the
// default main context when null) for every well-formed message from a process of the same
// user. When the name is taken, sends `message` (built with build_message) to its holder instead.
// Only a holder running as the same user gets the message.
Claim claim(std::string_view name, std::string_view message, Listener::Callback on_message,
            GMainContext* context = nullptr);

// This process's own command line (program path first) and working folder.
std::vector<std::string> own_arguments();
std::string own_working_folder();

}  // namespace fw::single_instance
