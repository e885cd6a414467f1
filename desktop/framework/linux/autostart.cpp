#include "framework/linux/autostart.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "framework/linux/glib_ptr.hpp"

namespace fw::autostart {
namespace {

constexpr const char* kGroup = "Desktop Entry";

// Read from the environment on every call: GLib's own lookup is cached for the process.
std::filesystem::path config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;  // a relative value is invalid and ignored
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && home[0] ? home : g_get_home_dir()) / ".config";
}

std::expected<std::filesystem::path, std::string> running_executable() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("could not find the running program: " + ec.message());
  // Once an update has replaced the program file, the kernel names the old one "(deleted)";
  // the new program sits at the original path.
  constexpr std::string_view kDeleted = " (deleted)";
  std::string text = exe.string();
  if (text.ends_with(kDeleted)) {
    std::filesystem::path current = text.substr(0, text.size() - kDeleted.size());
    if (std::filesystem::exists(current, ec)) return current;
  }
  return exe;
}

bool needs_quotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

std::string quote_arg(std::string_view arg) {
  std::string out;
  bool quoted = needs_quotes(arg);
  if (quoted) out += '"';
  for (char c : arg) {
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
    if (c == '%') out += '%';  // a lone % would start a field code
  }
  if (quoted) out += '"';
  return out;
}

// A key of the entry read as the session does: absent gives `absent`, a malformed value false.
bool boolean_key(GKeyFile* file, const char* key, bool absent) {
  if (!g_key_file_has_key(file, kGroup, key, nullptr)) return absent;
  return g_key_file_get_boolean(file, kGroup, key, nullptr);
}

}  // namespace

std::filesystem::path entry_path(const std::string& app_id) {
  return config_home() / "autostart" / (app_id + ".desktop");
}

std::string exec_line(const std::string& program, const std::vector<std::string>& args) {
  std::string line = quote_arg(program);
  for (const auto& arg : args) line += ' ' + quote_arg(arg);
  return line;
}

std::expected<void, std::string> enable(const Entry& entry) {
  std::filesystem::path program;
  if (entry.executable) {
    program = *entry.executable;
  } else {
    auto exe = running_executable();
    if (!exe) return std::unexpected(exe.error());
    program = std::move(*exe);
  }
  std::string program_text = program.string();
  if (!g_utf8_validate(program_text.c_str(), static_cast<gssize>(program_text.size()), nullptr))
    return std::unexpected("the program's path is not valid UTF-8");

  glib::KeyFile file(g_key_file_new());
  g_key_file_set_string(file.get(), kGroup, "Type", "Application");
  g_key_file_set_string(file.get(), kGroup, "Version", "1.0");
  g_key_file_set_string(file.get(), kGroup, "Name", entry.name.c_str());
  // GKeyFile adds the string escapes (\\, \n, \t, \s) on top of the Exec quoting.
  g_key_file_set_string(file.get(), kGroup, "Exec", exec_line(program_text, entry.args).c_str());
  g_key_file_set_boolean(file.get(), kGroup, "Terminal", FALSE);
  g_key_file_set_boolean(file.get(), kGroup, "X-GNOME-Autostart-enabled", TRUE);
  gsize length = 0;
  glib::Chars data(g_key_file_to_data(file.get(), &length, nullptr));

  std::filesystem::path path = entry_path(entry.app_id);
  std::string dir = path.parent_path().string();
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    int err = errno;
    return std::unexpected("could not create " + dir + ": " + std::strerror(err));
  }
  glib::Error error;
  // Written to a temporary file and renamed, so the session never sees half an entry.
  if (!g_file_set_contents(path.c_str(), data.get(), static_cast<gssize>(length), error.out()))
    return std::unexpected(error.message());
  return {};
}

std::expected<void, std::string> disable(const Entry& entry) {
  std::filesystem::path path = entry_path(entry.app_id);
  if (g_unlink(path.c_str()) != 0) {
    int err = errno;
    if (err != ENOENT)
      return std::unexpected("could not remove " + path.string() + ": " + std::strerror(err));
  }
  return {};
}

std::expected<bool, std::string> is_enabled(const Entry& entry) {
  std::filesystem::path path = entry_path(entry.app_id);
  gchar* raw_contents = nullptr;
  gsize length = 0;
  glib::Error error;
  if (!g_file_get_contents(path.c_str(), &raw_contents, &length, error.out())) {
    if (g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) return false;
    return std::unexpected(error.message());
  }
  glib::Chars contents(raw_contents);
  glib::KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), contents.get(), length, G_KEY_FILE_NONE, nullptr) ||
      !g_key_file_has_group(file.get(), kGroup))
    return false;
  return !boolean_key(file.get(), "Hidden", false) &&
         boolean_key(file.get(), "X-GNOME-Autostart-enabled", true);
}

}  // namespace fw::autostart
