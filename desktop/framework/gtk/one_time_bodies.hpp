// GTK 3 + WebKitGTK backend: bodies waiting to be read from the local origin. A command's bytes
// are not copied into the script-message reply: they wait here under a random 128-bit token, and
// the reply names the URL. A body is either bytes held whole or a source streamed as the page
// reads it. Only the window that asked may read it, once; an unread body goes (a source with the
// transfer behind it) when its window's page goes or after a time-out.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/ipc.hpp"
#include "framework/linux/glib_ptr.hpp"

namespace fw::gtk {

class OneTimeBodies final : public BodyOffers {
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
  // The same for a body streamed from `source`.
  std::string offer(std::string owner, std::unique_ptr<BodySource> source) override;

  // Bytes a page posted for a command of its window (see kUploadPath).
  std::string put_upload(std::string owner, glib::Bytes bytes);
  std::optional<std::vector<std::uint8_t>> claim_upload(std::string_view url,
                                                        std::string_view owner) override;

  // One of the two is set.
  struct Body {
    glib::Bytes bytes;
    std::unique_ptr<BodySource> source;
    bool upload = false;  // for a command, never for a read
  };

  // The body behind `path` (the URL's path) when it names a waiting body of `reader`; the body
  // leaves the registry. Another window's read leaves it where it is.
  std::optional<Body> take(std::string_view path, std::string_view reader);

  // Drops one body unread, every body of one window (its page went), or the expired ones.
  void drop(std::string_view path);
  void drop_owner(std::string_view owner);
  void drop_expired(Clock::time_point now = Clock::now());

  std::size_t size() const;

 private:
  struct Entry {
    std::string owner;
    Body body;
    Clock::time_point deadline;
  };
  static std::optional<std::string> token_of(std::string_view path);
  std::string keep(std::string owner, Body body);
  void arm_sweep();  // with the lock held
  static gboolean on_sweep(gpointer self);

  const std::chrono::milliseconds lifetime_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  guint sweep_source_ = 0;
};

}  // namespace fw::gtk
