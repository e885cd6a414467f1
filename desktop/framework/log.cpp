/*
 * Copies the shared prefix under a mutex, releases it, then hands the finished line to stderr in a
 * single fwrite, so its pieces are not written separately.
 */
#include "framework/log.hpp"

#include <cstdio>
#include <mutex>

namespace fw {
namespace {

std::mutex& prefix_mutex() {
  static std::mutex m;
  return m;
}

std::string& prefix() {
  static std::string p = "[app]";
  return p;
}

}  // namespace

void set_log_prefix(std::string text) {
  std::lock_guard lock(prefix_mutex());
  prefix() = std::move(text);
}

void log_line(std::string_view text) {
  std::string line;
  {
    std::lock_guard lock(prefix_mutex());
    line = prefix();
  }
  line += ' ';
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace fw
