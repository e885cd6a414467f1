// GTK 3 + WebKitGTK backend: bodies waiting to be read from the local origin. A command's bytes
// are not copied into the script-message reply: they wait here under a random 128-bit token, and
// the reply names the URL. A body is either bytes held whole or a source streamed as the page
// reads it. Only the window that asked may read it, once; an unread body goes (a source with the
// transfer behind it) when its window's page goes or after a time-out. What one window may have
// waiting is bounded (byte_limits.hpp): a new answer pushes out that window's oldest unread ones,
// an upload past the bound is refused. An upload counts from the moment it starts to arrive, so
// that uploads read side by side cannot pass the bound together. The rest of a streamed body that
// the page has begun to read does not count towards the bound (the transfer behind it is bounded
// where it was started) and is not pushed out by new answers, but once it waits for its reader it
// expires like any other body: a page that stops reading half-way gives its transfer back then.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/byte_limits.hpp"
#include "framework/ipc.hpp"
#include "framework/linux/glib_ptr.hpp"

namespace fw::gtk {

struct BodyLimits {
  std::size_t bodies = limits::kMaxHeldBodies;   // waiting for one window
  std::size_t bytes = limits::kMaxHeldBytes;     // held whole for one window
  std::size_t upload = limits::kMaxUploadBytes;  // one posted body
};

class OneTimeBodies final : public BodyOffers {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kDefaultLifetime{60};

  using Limits = BodyLimits;

  explicit OneTimeBodies(std::chrono::milliseconds lifetime = kDefaultLifetime,
                         Limits limits = BodyLimits());
  ~OneTimeBodies();
  OneTimeBodies(const OneTimeBodies&) = delete;
  OneTimeBodies& operator=(const OneTimeBodies&) = delete;

  // Keeps `bytes` (moved, not copied) for the window `owner` and returns its URL on the local
  // origin. Starts the sweep that drops bodies nobody read in time.
  std::string put(std::string owner, std::vector<std::uint8_t> bytes);
  // The same for a body streamed from `source`.
  std::string offer(std::string owner, std::unique_ptr<BodySource> source) override;

  // The room one upload of a page (see kUploadPath) holds in its window from the moment it
  // starts to arrive: the bytes it announced and one body. Goes back when dropped unless the body
  // was kept; goes with the window's page.
  class UploadRoom {
   public:
    UploadRoom(UploadRoom&& other) noexcept;
    UploadRoom& operator=(UploadRoom&& other) noexcept;
    ~UploadRoom();
    // Keeps the whole body for a command of its window and answers its URL, or the refusal's
    // text; the room becomes the body's.
    std::expected<std::string, std::string> keep(std::vector<std::uint8_t> bytes);

   private:
    friend class OneTimeBodies;
    UploadRoom(OneTimeBodies* bodies, std::uint64_t id) : bodies_(bodies), id_(id) {}
    // Whether `size` bytes fit (the room grows to them when they are more than it holds).
    std::expected<void, std::string> grow(std::size_t size);
    OneTimeBodies* bodies_ = nullptr;
    std::uint64_t id_ = 0;
  };
  // Room for an upload of `owner` that announced `announced` bytes (0: not announced), or the
  // refusal's text, which names the bound it would pass.
  std::expected<UploadRoom, std::string> start_upload(std::string owner, std::size_t announced);
  // start_upload and keep in one.
  std::expected<std::string, std::string> put_upload(std::string owner,
                                                     std::vector<std::uint8_t> bytes);
  std::optional<std::vector<std::uint8_t>> claim_upload(std::string_view url,
                                                        std::string_view owner) override;

  // One of them is set: bytes or a source for a read, `posted` for an upload.
  struct Body {
    glib::Bytes bytes;
    std::unique_ptr<BodySource> source;
    bool upload = false;  // for a command, never for a read
    std::vector<std::uint8_t> posted;
  };

  // The body behind `path` (the URL's path) when it names a waiting body of `reader`; the body
  // leaves the registry. Another window's read leaves it where it is.
  std::optional<Body> take(std::string_view path, std::string_view reader);

  // A new URL for the rest of a streamed body, and keeping that rest under it (see serve_body).
  // Until the rest comes, the URL holds an empty body: the end, when the body ends first. While
  // the segment before it is served the URL does not expire; from the moment the rest arrives
  // (or `source` is null: the segment ended without one) it has the usual time to be read. A rest
  // whose URL was read (or dropped) meanwhile is not kept: its source goes at once.
  static std::string new_url();
  void offer_end_at(std::string_view url, std::string owner);
  void offer_at(std::string_view url, std::string owner, std::unique_ptr<BodySource> source);

  // Drops one body unread, every body of one window (its page went), or the expired ones.
  void drop(std::string_view path);
  void drop_owner(std::string_view owner);
  void drop_expired(Clock::time_point now = Clock::now());

  std::size_t size() const;
  // What counts towards the window's bounds: bodies held whole and uploads arriving.
  std::size_t held_bytes(std::string_view owner) const;
  std::size_t held_count(std::string_view owner) const;

 private:
  struct Entry {
    std::string owner;
    Body body;
    Clock::time_point deadline;
    std::size_t bytes = 0;  // held whole
    std::uint64_t order = 0;
    bool rest = false;  // the rest of a body being read: not counted, not pushed out
  };
  struct Arriving {
    std::string owner;
    std::size_t bytes = 0;
  };
  static std::optional<std::string> token_of(std::string_view path);
  std::string keep(std::string owner, Body body);
  // With the lock held from here on.
  void keep_at(std::string token, std::string owner, Body body, bool rest = false);
  void make_room(std::string_view owner, std::string_view kept);
  std::size_t held_bytes_locked(std::string_view owner) const;
  std::size_t held_count_locked(std::string_view owner) const;
  // Whether `owner` has room for `bytes` more in one more body; else the refusal's text.
  std::expected<void, std::string> room_locked(std::string_view owner, std::size_t bytes,
                                               std::size_t count) const;
  void arm_sweep();
  static gboolean on_sweep(gpointer self);

  const std::chrono::milliseconds lifetime_;
  const Limits limits_;
  std::uint64_t next_order_ = 0;
  std::uint64_t next_arriving_ = 1;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::map<std::uint64_t, Arriving> arriving_;
  guint sweep_source_ = 0;
};

}  // namespace fw::gtk
