/*
 * Hands bodies between the program and its pages through single-use URLs. Each kept body lands in
 * `entries_` under its token by way of keep_at, which also evicts older ones and starts the sweep;
 * take gives answers to a page, claim_upload gives posted bytes to a command, and both erase the
 * entry. An upload first reserves space in `arriving_` through start_upload, and UploadRoom::keep
 * turns that reservation into an entry. The rest of a streamed body needs new_url, offer_end_at
 * and offer_at in that order. Both maps share one non-recursive mutex, so code already holding it
 * must not call a method that takes it.
 */
#include "framework/gtk/one_time_bodies.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "framework/assets.hpp"
#include "framework/ipc.hpp"

namespace fw::gtk {
namespace {

constexpr std::size_t kTokenBytes = 16;  // 128 bits
constexpr std::size_t kTokenChars = kTokenBytes * 2;

std::string new_token() {
  // Calling this for each token is fine: sodium_init returns 1 once the library is ready, and only
  // a negative result means failure. Without a random source there is no fallback, so the program
  // ends.
  if (sodium_init() < 0) std::abort();
  unsigned char raw[kTokenBytes];
  randombytes_buf(raw, sizeof raw);
  // sodium_bin2hex also writes a closing NUL, hence 33 chars for 16 bytes; the returned string
  // leaves it out. Its digits are lowercase, the only form token_of accepts.
  char hex[kTokenChars + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return std::string(hex, kTokenChars);
}

// A bound as the refusals name it.
std::string size_text(std::size_t n) {
  // Only whole multiples are shortened, so the text stays exact: 2097152 reads "2 MiB", while
  // 1572864 reads "1572864 bytes".
  if (n >= limits::kMiB && n % limits::kMiB == 0) return std::to_string(n / limits::kMiB) + " MiB";
  return std::to_string(n) + " bytes";
}

constexpr const char* kPageGone = "the page that posted the body has gone";

}  // namespace

OneTimeBodies::OneTimeBodies(std::chrono::milliseconds lifetime, Limits limits)
    : lifetime_(lifetime), limits_(limits) {}

OneTimeBodies::~OneTimeBodies() {
  if (sweep_source_) g_source_remove(sweep_source_);
}

std::optional<std::string> OneTimeBodies::token_of(std::string_view path) {
  if (!path.starts_with(kBytesPath)) return std::nullopt;
  std::string_view token = path.substr(kBytesPath.size());
  // The token must be all that follows the prefix, so a path with a trailing slash or a query
  // names no body.
  if (token.size() != kTokenChars) return std::nullopt;
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  return std::string(token);
}

std::string OneTimeBodies::put(std::string owner, std::vector<std::uint8_t> bytes) {
  // GBytes takes the vector's buffer as it is: the answer is held once.
  auto* held = new std::vector<std::uint8_t>(std::move(bytes));
  // The vector lives on the heap because the GBytes points into its buffer; the free function
  // deletes it when the last reference goes, which may be long after the entry was taken.
  glib::Bytes body(g_bytes_new_with_free_func(
      held->data(), held->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, held));
  return keep(std::move(owner), Body{std::move(body), nullptr});
}

std::string OneTimeBodies::offer(std::string owner, std::unique_ptr<BodySource> source) {
  return keep(std::move(owner), Body{nullptr, std::move(source)});
}

// ---- uploads --------------------------------------------------------------------------------

OneTimeBodies::UploadRoom::UploadRoom(UploadRoom&& other) noexcept
    : bodies_(std::exchange(other.bodies_, nullptr)), id_(std::exchange(other.id_, 0)) {}

OneTimeBodies::UploadRoom& OneTimeBodies::UploadRoom::operator=(UploadRoom&& other) noexcept {
  if (this != &other) {
    // The old reservation moves into `gone`, which gives it back at the end of this block.
    // Overwriting the fields directly would leave it in `arriving_`, counting against its window.
    UploadRoom gone(std::move(*this));
    bodies_ = std::exchange(other.bodies_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

OneTimeBodies::UploadRoom::~UploadRoom() {
  if (!bodies_) return;
  std::lock_guard lock(bodies_->mutex_);
  // Erasing by id does nothing when drop_owner already removed the reservation. Ids are not
  // reused, so a stale room cannot free another upload's space.
  bodies_->arriving_.erase(id_);
}

std::expected<void, std::string> OneTimeBodies::UploadRoom::grow(std::size_t size) {
  if (!bodies_) return std::unexpected(std::string(kPageGone));
  if (size > bodies_->limits_.upload)
    return std::unexpected("the body is larger than the " + size_text(bodies_->limits_.upload) +
                           " one upload may carry");
  std::lock_guard lock(bodies_->mutex_);
  auto it = bodies_->arriving_.find(id_);
  if (it == bodies_->arriving_.end()) return std::unexpected(std::string(kPageGone));
  if (size <= it->second.bytes) return {};
  // Only the growth is checked, and no further body, since start_upload already counted this one:
  // a room holding 100 bytes that needs 250 asks for 150 more. A refusal leaves the room at its
  // old size.
  if (auto room = bodies_->room_locked(it->second.owner, size - it->second.bytes, 0); !room)
    return room;
  it->second.bytes = size;
  return {};
}

std::expected<std::string, std::string> OneTimeBodies::UploadRoom::keep(
    std::vector<std::uint8_t> bytes) {
  if (auto room = grow(bytes.size()); !room) return std::unexpected(room.error());
  // From here the destructor has nothing to give back. A refusal by grow above returns earlier, so
  // the room then still holds its reservation until it is dropped.
  OneTimeBodies* bodies = std::exchange(bodies_, nullptr);
  std::string token = new_token();
  std::lock_guard lock(bodies->mutex_);
  // Looked up again because grow released the lock: drop_owner may have run in between, and the
  // body must not be kept for a page that has gone.
  auto it = bodies->arriving_.find(id_);
  if (it == bodies->arriving_.end()) return std::unexpected(std::string(kPageGone));
  std::string owner = std::move(it->second.owner);
  // The reservation goes before the entry is added; otherwise the upload would count twice and
  // make_room could push out other bodies for nothing.
  bodies->arriving_.erase(it);
  Body body;
  body.upload = true;
  body.posted = std::move(bytes);
  std::string url = std::string(kLocalOrigin) + std::string(kBytesPath) + token;
  bodies->keep_at(std::move(token), std::move(owner), std::move(body));
  return url;
}

std::expected<OneTimeBodies::UploadRoom, std::string> OneTimeBodies::start_upload(
    std::string owner, std::size_t announced) {
  if (announced > limits_.upload)
    return std::unexpected("the body is larger than the " + size_text(limits_.upload) +
                           " one upload may carry");
  std::lock_guard lock(mutex_);
  // The check and the reservation below happen under one lock, so two uploads starting together
  // cannot both be granted the same last space.
  if (auto room = room_locked(owner, announced, 1); !room) return std::unexpected(room.error());
  const std::uint64_t id = next_arriving_++;
  arriving_.emplace(id, Arriving{std::move(owner), announced});
  return UploadRoom(this, id);
}

std::expected<std::string, std::string> OneTimeBodies::put_upload(std::string owner,
                                                                  std::vector<std::uint8_t> bytes) {
  auto room = start_upload(std::move(owner), bytes.size());
  if (!room) return std::unexpected(room.error());
  return room->keep(std::move(bytes));
}

std::expected<void, std::string> OneTimeBodies::room_locked(std::string_view owner,
                                                            std::size_t bytes,
                                                            std::size_t count) const {
  // Reaching a bound exactly is allowed. With a bound of 4 bodies and 3 held, one more fits; with
  // 4 held it is refused, yet a growing upload, which passes a count of 0, still gets past this
  // test.
  if (held_count_locked(owner) + count > limits_.bodies)
    return std::unexpected("this window holds as many bodies as it may (" +
                           std::to_string(limits_.bodies) + ")");
  if (held_bytes_locked(owner) + bytes > limits_.bytes)
    return std::unexpected("the body does not fit in the " + size_text(limits_.bytes) +
                           " this window may hold");
  return {};
}

std::optional<std::vector<std::uint8_t>> OneTimeBodies::claim_upload(std::string_view url,
                                                                     std::string_view owner) {
  if (!url.starts_with(kLocalOrigin)) return std::nullopt;
  auto token = token_of(url.substr(kLocalOrigin.size()));
  if (!token) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = entries_.find(*token);
  // A wrong owner, or a token that names an answer instead of an upload, leaves the entry
  // untouched for its rightful reader.
  if (it == entries_.end() || !it->second.body.upload || it->second.owner != owner)
    return std::nullopt;
  // The same life as every other body: the sweep only tidies up after it.
  if (it->second.deadline <= Clock::now()) {
    entries_.erase(it);
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes = std::move(it->second.body.posted);
  entries_.erase(it);
  return bytes;
}

// ---- streamed bodies ------------------------------------------------------------------------

std::string OneTimeBodies::new_url() {
  return std::string(kLocalOrigin) + std::string(kBytesPath) + new_token();
}

void OneTimeBodies::offer_end_at(std::string_view url, std::string owner) {
  if (!url.starts_with(kLocalOrigin)) return;
  auto token = token_of(url.substr(kLocalOrigin.size()));
  if (!token) return;
  std::lock_guard lock(mutex_);
  // This placeholder must be in place before the URL can be read or offer_at called, because
  // offer_at only replaces an existing entry.
  keep_at(std::move(*token), std::move(owner),
          Body{glib::Bytes(g_bytes_new_static("", 0)), nullptr}, /*rest=*/true);
}

void OneTimeBodies::offer_at(std::string_view url, std::string owner,
                             std::unique_ptr<BodySource> source) {
  // `source` outlives the lock when it is not kept: dropping it stops its transfer.
  if (!url.starts_with(kLocalOrigin)) return;
  auto token = token_of(url.substr(kLocalOrigin.size()));
  if (!token) return;
  std::lock_guard lock(mutex_);
  auto it = entries_.find(*token);
  // A missing entry means the placeholder was already read or dropped. Putting the source back
  // under that URL would keep a transfer nobody comes for.
  if (it == entries_.end() || !it->second.rest || it->second.owner != owner) return;
  it->second.deadline = Clock::now() + lifetime_;
  if (!source) return;  // the body ended within its segment: the URL keeps the end
  it->second.body = Body{nullptr, std::move(source)};
  it->second.order = next_order_++;
}

std::string OneTimeBodies::keep(std::string owner, Body body) {
  std::string token = new_token();
  std::string url = std::string(kLocalOrigin) + std::string(kBytesPath) + token;
  std::lock_guard lock(mutex_);
  keep_at(std::move(token), std::move(owner), std::move(body));
  return url;
}

void OneTimeBodies::keep_at(std::string token, std::string owner, Body body, bool rest) {
  // Measured before `body` is moved below. A streamed body has neither bytes nor posted data, so
  // it counts as 0 bytes but still as one body.
  const std::size_t bytes = body.bytes ? g_bytes_get_size(body.bytes.get()) : body.posted.size();
  // The rest of a body being read gets its time once it arrives (offer_at): the segment before
  // it goes out as fast as the network allows, however long that takes.
  const auto deadline = rest ? Clock::time_point::max() : Clock::now() + lifetime_;
  // `owner` is copied into the entry, not moved, because make_room still needs it; a view of an
  // entry's own string would dangle once that entry is erased.
  auto [it, added] = entries_.insert_or_assign(
      token, Entry{owner, std::move(body), deadline, bytes, next_order_++, rest});
  if (!rest) make_room(owner, it->first);
  arm_sweep();
}

std::size_t OneTimeBodies::held_bytes_locked(std::string_view owner) const {
  std::size_t total = 0;
  for (const auto& [token, e] : entries_)
    if (e.owner == owner) total += e.bytes;
  for (const auto& [id, a] : arriving_)
    if (a.owner == owner) total += a.bytes;
  return total;
}

std::size_t OneTimeBodies::held_count_locked(std::string_view owner) const {
  std::size_t count = 0;
  for (const auto& [token, e] : entries_) count += e.owner == owner && !e.rest;
  for (const auto& [id, a] : arriving_) count += a.owner == owner;
  return count;
}

void OneTimeBodies::make_room(std::string_view owner, std::string_view kept) {
  // The window's oldest unread bodies go first: a page reads what it just asked for. Uploads
  // still arriving and the rest of bodies being read stay.
  for (;;) {
    // Age comes from `order`, as the map is sorted by random token. With a bound of 2 bodies,
    // orders 5 and 7 held and 9 just kept, the first pass erases 5 and the second finds 2 held and
    // returns.
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.owner != owner || it->second.rest || it->first == kept) continue;
      if (oldest == entries_.end() || it->second.order < oldest->second.order) oldest = it;
    }
    // With nothing left to evict the new body stays, even if it alone passes the byte bound.
    if (oldest == entries_.end()) return;
    if (held_count_locked(owner) <= limits_.bodies && held_bytes_locked(owner) <= limits_.bytes)
      return;
    entries_.erase(oldest);
  }
}

std::optional<OneTimeBodies::Body> OneTimeBodies::take(std::string_view path,
                                                       std::string_view reader) {
  auto token = token_of(path);
  if (!token) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = entries_.find(*token);
  if (it == entries_.end() || it->second.owner != reader || it->second.body.upload)
    return std::nullopt;
  // Checked here as well because the sweep runs only now and then, so an expired entry can still
  // be in the map.
  if (it->second.deadline <= Clock::now()) {
    entries_.erase(it);
    return std::nullopt;
  }
  Body body = std::move(it->second.body);
  entries_.erase(it);
  return body;
}

void OneTimeBodies::drop(std::string_view path) {
  auto token = token_of(path);
  if (!token) return;
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(*token); it != entries_.end()) entries_.erase(it);
}

void OneTimeBodies::drop_owner(std::string_view owner) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& e) { return e.second.owner == owner; });
  // An upload still being received then finds its id missing, and its next grow or keep is
  // refused.
  std::erase_if(arriving_, [&](const auto& a) { return a.second.owner == owner; });
}

void OneTimeBodies::drop_expired(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // A rest whose segment is still being served has the latest possible deadline, so it never
  // matches. Reservations in `arriving_` have no deadline and are left alone.
  std::erase_if(entries_, [&](const auto& e) { return e.second.deadline <= now; });
}

std::size_t OneTimeBodies::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t OneTimeBodies::held_bytes(std::string_view owner) const {
  std::lock_guard lock(mutex_);
  return held_bytes_locked(owner);
}

std::size_t OneTimeBodies::held_count(std::string_view owner) const {
  std::lock_guard lock(mutex_);
  return held_count_locked(owner);
}

void OneTimeBodies::arm_sweep() {
  if (sweep_source_) return;
  // Runs on the default main context (the UI thread) while anything waits.
  const auto period = std::max<long long>(lifetime_.count() / 2, 10);
  // Half a lifetime apart, at least 10 ms: a lifetime of 60000 ms sweeps every 30000 ms, so an
  // unread body lingers roughly half a lifetime past its deadline at most while the main loop is
  // responsive.
  sweep_source_ = g_timeout_add(static_cast<guint>(period), &OneTimeBodies::on_sweep, this);
}

gboolean OneTimeBodies::on_sweep(gpointer self) {
  auto* bodies = static_cast<OneTimeBodies*>(self);
  // Must come before the lock below, since drop_expired takes the same mutex itself.
  bodies->drop_expired();
  std::lock_guard lock(bodies->mutex_);
  if (!bodies->entries_.empty()) return G_SOURCE_CONTINUE;
  // Cleared under the same lock as the emptiness check, so a body added right afterwards sees 0
  // and arms a new sweep instead of relying on this ending one.
  bodies->sweep_source_ = 0;
  return G_SOURCE_REMOVE;
}

}  // namespace fw::gtk
