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
//
// A "|" inside the folder or an argument would be read as a separator, so such a message is sent
// in the escaped form instead: the byte kEscapedForm, then the same fields, each with a backslash
// written as two backslashes and a bar as backslash-bar. Only the escaped form gives a backslash a
// meaning, so a message in the plain form (every message without a "|" inside a field, and every
// message an older build sends) reads exactly as before, backslashes and all: a Windows folder
// such as "C:\" before the separator stays intact. A running older build that gets an escaped
// message sees the marker as part of the working folder, which it does not use, and reads every
// argument that holds neither "|" nor a backslash as sent. The plain form is also avoided when the
// folder itself begins with the marker byte; real working folders never do (they are absolute).
inline constexpr char kEscapedForm = '\x01';

std::string build_message(std::string_view cwd, const std::vector<std::string>& args);

struct Message {
  std::string cwd;
  std::vector<std::string> args;  // program path first
  bool operator==(const Message&) const = default;
};

// A message longer than this is dropped unread (a command line is far shorter).
inline constexpr std::size_t kMaxMessageBytes = 1 << 20;

// Reads the text of one message, the bytes before its terminating NUL, in either form. None when
// it is malformed: empty, longer than kMaxMessageBytes, holding a NUL, without the "|" that
// separates the working folder from the program path, or (escaped form) with a backslash that
// is not followed by "\\" or "|".
std::optional<Message> parse_message(std::string_view text);

// A restart (exec of the updated program) keeps the name held: the listening socket stays open
// across the exec and this environment variable tells the new image its descriptor number. Were
// the socket closed instead, a launch between the exec and the new image's claim would become the
// instance, and the restarted program would hand over to it and end.
inline constexpr char kInheritedVariable[] = "FW_SINGLE_INSTANCE_FD";

// Receives hand-over messages on a main context while it is alive.
class Listener {
 public:
  using Callback = std::function<void(Message)>;
  virtual ~Listener() = default;

  // Lets the listening socket survive this process's next exec (clears close-on-exec) and
  // answers the environment entry ("NAME=number") that tells the new image to adopt it.
  virtual std::expected<std::string, std::string> keep_across_exec() = 0;
  // Takes that back after a failed exec: the socket is close-on-exec again.
  virtual void exec_failed() = 0;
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
  std::string inherited;  // what became of a socket inherited across a restart; empty without one
};

// Takes the name and listens, calling `on_message` on the thread that runs `context` (the
// default main context when null) for every well-formed message from a process of the same
// user. When the name is taken, sends `message` (built with build_message) to its holder instead.
// Only a holder running as the same user gets the message.
//
// A socket handed over by the previous image of this process (kInheritedVariable) is adopted
// first when it is a listening Unix socket bound to `name`; anything else it names that is a
// socket is closed. The variable is removed from the environment either way, so no child sees it.
Claim claim(std::string_view name, std::string_view message, Listener::Callback on_message,
            GMainContext* context = nullptr);

// This process's own command line (program path first) and working folder.
std::vector<std::string> own_arguments();
std::string own_working_folder();

}  // namespace fw::single_instance
