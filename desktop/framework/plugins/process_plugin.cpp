/*
 * Restarts the running program by replacing its process image through execve, so the process id
 * stays the same. The executable path and arguments are captured when the plugin initialises and
 * held in state shared with the restart command. On that command, a hook registered process-wide
 * may supply environment entries for the new image and an undo step. Control comes back to the
 * caller only if the exec fails, so the page gets an answer only in the form of an error.
 */
#include "framework/plugins/process_plugin.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include "framework/updater.hpp"

namespace fw {
namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
std::function<RestartHandOver()>& hook_slot() {
  static std::function<RestartHandOver()> hook;
  return hook;
}

// Descriptors must not leak into the new program; the before-restart hook opens the few it takes
// over. Marking them close-on-exec keeps this process intact should the exec fail.
void close_descriptors_on_exec() {
  // Covers descriptor 3 up to the largest unsigned value, leaving the standard streams open; if
  // the call fails, the loop below marks the descriptors one by one.
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  const int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    // atoi turns "." and ".." into 0, so the fd > 2 test skips them too. The directory's own
    // descriptor is left out because closedir releases it.
    if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  ::closedir(dir);
}

// This process's environment with `extra` ("NAME=value") replacing entries of the same name.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  // Without '=' find yields npos and the whole entry counts as the name.
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& x : extra) replaced = replaced || name_of(x) == name_of(entry);
    if (!replaced) out.emplace_back(entry);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

}  // namespace

void set_before_restart(std::function<RestartHandOver()> hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

std::expected<RestartTarget, std::string> current_restart_target() {
  auto exe = updater::running_executable();
  if (!exe) return std::unexpected(exe.error());
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return std::unexpected(std::string("cannot read the program's command line"));
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  RestartTarget target{*exe, {}};
  // NUL-terminated arguments, one after another.
  std::size_t start = 0;
  // For "app\0-v\0" start goes 0, 4, 7 and stops at the size, giving "app" and "-v". Two NULs in a
  // row yield an empty argument, which is kept so later ones don't shift.
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    target.arguments.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  if (target.arguments.empty()) target.arguments.push_back(exe->string());
  return target;
}

std::string restart_process(const RestartTarget& target) {
  std::function<RestartHandOver()> hook;
  {
    std::lock_guard lock(hook_mutex());
    // Copied so the hook runs without the lock held; it may then call set_before_restart without
    // deadlocking.
    hook = hook_slot();
  }

  // These pointers borrow from target's strings, which must stay unchanged until execve.
  std::vector<char*> argv;
  for (const auto& a : target.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(target.executable.c_str()));
  argv.push_back(nullptr);

  // exec discards unwritten stdio buffers, so they are flushed first.
  std::fflush(nullptr);
  // Must precede the hook: descriptors opened later stay unmarked and can survive the exec.
  close_descriptors_on_exec();
  RestartHandOver hand_over;
  if (hook) hand_over = hook();
  const std::vector<std::string> environment = environment_with(hand_over.environment);
  std::vector<char*> envp;
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  ::execve(target.executable.c_str(), argv.data(), envp.data());
  // Saved at once, since undo or the string building may overwrite errno.
  const int err = errno;
  if (hand_over.undo) hand_over.undo();
  return "restart failed: could not start " + target.executable.string() + ": " +
         std::system_category().message(err);
}

Plugin make_process_plugin() {
  // Starts as an error, so a restart requested before init is answered with that text.
  auto target = std::make_shared<std::expected<RestartTarget, std::string>>(
      std::unexpected(std::string("the process plugin is not initialised")));
  Plugin plugin;
  plugin.name = "process";
  // Resolved while building, before an update can replace the executable.
  plugin.init = [target](App&) -> std::expected<void, std::string> {
    *target = current_restart_target();
    // A failed lookup doesn't fail init; its error is reported when a restart is requested.
    return {};
  };
  plugin.commands["process.restart"] = [target](App&, Invocation& inv) {
    if (!*target) return inv.respond(std::unexpected("restart failed: " + target->error()));
    inv.respond(std::unexpected(restart_process(**target)));
  };
  return plugin;
}

}  // namespace fw
