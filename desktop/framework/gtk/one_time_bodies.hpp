// GTK 3 + WebKitGTK backend: raw-byte answers waiting to be read from the local origin. A
// command's bytes are not copied into the script-message reply: they wait here under a random
// 128-bit token, and the reply names the URL. Only the window that asked may read it, once; an
// unread body goes when its window's page goes or after a time-out.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/linux/glib_ptr.hpp"

namespace fw::gtk {

class OneTimeBodies {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kDefaultLifetime{60};

  explicit OneTimeBodies(std::chrono::milliseconds lifetime = kDefaultLifetime);
  ~OneTimeBodies();
  OneTimeBodies(const OneTimeBodies&) = delete;
  OneTimeBodies& operator=(const OneTimeBodies&) = delete;

  // Keeps `bytes` (moved, not copied) for the window `owner` and returns its URL on the local
  // origin. Starts the sweep that drops bodies nobody read in time.
  std::string put(std::string owner, std::vector<std::uint8_t> bytes);

  // The body behind `path` (the URL's path) when it names a waiting body of `reader`; the body
  // leaves the registry. Another window's read leaves it where it is.
  std::optional<glib::Bytes> take(std::string_view path, std::string_view reader);

  // Drops one body unread, every body of one window (its page went), or the expired ones.
  void drop(std::string_view path);
  void drop_owner(std::string_view owner);
  void drop_expired(Clock::time_point now = Clock::now());

  std::size_t size() const;

 private:
  struct Entry {
    std::string owner;
    glib::Bytes bytes;
    Clock::time_point deadline;
  };
  static std::optional<std::string> token_of(std::string_view path);
  void arm_sweep();  // with the lock held
  static gboolean on_sweep(gpointer self);

  const std::chrono::milliseconds lifetime_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  guint sweep_source_ = 0;
};

}  // namespace fw::gtk
