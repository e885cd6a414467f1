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
  if (sodium_init() < 0) std::abort();
  unsigned char raw[kTokenBytes];
  randombytes_buf(raw, sizeof raw);
  char hex[kTokenChars + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return std::string(hex, kTokenChars);
}

}  // namespace

OneTimeBodies::OneTimeBodies(std::chrono::milliseconds lifetime, Limits limits)
    : lifetime_(lifetime), limits_(limits) {}

OneTimeBodies::~OneTimeBodies() {
  if (sweep_source_) g_source_remove(sweep_source_);
}

std::optional<std::string> OneTimeBodies::token_of(std::string_view path) {
  if (!path.starts_with(kBytesPath)) return std::nullopt;
  std::string_view token = path.substr(kBytesPath.size());
  if (token.size() != kTokenChars) return std::nullopt;
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  return std::string(token);
}

std::string OneTimeBodies::put(std::string owner, std::vector<std::uint8_t> bytes) {
  // GBytes takes the vector's buffer as it is: the answer is held once.
  auto* held = new std::vector<std::uint8_t>(std::move(bytes));
  glib::Bytes body(g_bytes_new_with_free_func(
      held->data(), held->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, held));
  return keep(std::move(owner), Body{std::move(body), nullptr});
}

std::string OneTimeBodies::offer(std::string owner, std::unique_ptr<BodySource> source) {
  return keep(std::move(owner), Body{nullptr, std::move(source)});
}

bool OneTimeBodies::upload_room(std::string_view owner, std::size_t so_far) const {
  if (so_far > limits_.upload) return false;
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [token, e] : entries_) count += e.owner == owner;
  return count < limits_.bodies && held_bytes_locked(owner) + so_far <= limits_.bytes;
}

std::optional<std::string> OneTimeBodies::put_upload(std::string owner, glib::Bytes bytes) {
  if (!upload_room(owner, g_bytes_get_size(bytes.get()))) return std::nullopt;
  return keep(std::move(owner), Body{std::move(bytes), nullptr, true});
}

std::optional<std::vector<std::uint8_t>> OneTimeBodies::claim_upload(std::string_view url,
                                                                     std::string_view owner) {
  if (!url.starts_with(kLocalOrigin)) return std::nullopt;
  auto token = token_of(url.substr(kLocalOrigin.size()));
  if (!token) return std::nullopt;
  glib::Bytes bytes;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(*token);
    if (it == entries_.end() || !it->second.body.upload || it->second.owner != owner)
      return std::nullopt;
    // The same life as every other body: the sweep only tidies up after it.
    if (it->second.deadline <= Clock::now()) {
      entries_.erase(it);
      return std::nullopt;
    }
    bytes = std::move(it->second.body.bytes);
    entries_.erase(it);
  }
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes.get(), &size));
  return std::vector<std::uint8_t>(data, data + size);
}

std::string OneTimeBodies::new_url() {
  return std::string(kLocalOrigin) + std::string(kBytesPath) + new_token();
}

void OneTimeBodies::offer_end_at(std::string_view url, std::string owner) {
  if (!url.starts_with(kLocalOrigin)) return;
  auto token = token_of(url.substr(kLocalOrigin.size()));
  if (!token) return;
  std::lock_guard lock(mutex_);
  keep_at(std::move(*token), std::move(owner),
          Body{glib::Bytes(g_bytes_new_static("", 0)), nullptr});
}

void OneTimeBodies::offer_at(std::string_view url, std::string owner,
                             std::unique_ptr<BodySource> source) {
  if (!url.starts_with(kLocalOrigin)) return;
  auto token = token_of(url.substr(kLocalOrigin.size()));
  if (!token) return;
  std::lock_guard lock(mutex_);
  keep_at(std::move(*token), std::move(owner), Body{nullptr, std::move(source)});
}

std::string OneTimeBodies::keep(std::string owner, Body body) {
  std::string token = new_token();
  std::string url = std::string(kLocalOrigin) + std::string(kBytesPath) + token;
  std::lock_guard lock(mutex_);
  keep_at(std::move(token), std::move(owner), std::move(body));
  return url;
}

void OneTimeBodies::keep_at(std::string token, std::string owner, Body body) {
  const std::size_t bytes = body.bytes ? g_bytes_get_size(body.bytes.get()) : 0;
  auto [it, added] = entries_.insert_or_assign(
      token, Entry{owner, std::move(body), Clock::now() + lifetime_, bytes, next_order_++});
  make_room(owner, it->first);
  arm_sweep();
}

std::size_t OneTimeBodies::held_bytes_locked(std::string_view owner) const {
  std::size_t total = 0;
  for (const auto& [token, e] : entries_)
    if (e.owner == owner) total += e.bytes;
  return total;
}

void OneTimeBodies::make_room(std::string_view owner, std::string_view kept) {
  // The window's oldest unread bodies go first: a page reads what it just asked for.
  for (;;) {
    std::size_t count = 0;
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.owner != owner) continue;
      ++count;
      if (it->first != kept &&
          (oldest == entries_.end() || it->second.order < oldest->second.order))
        oldest = it;
    }
    if (oldest == entries_.end()) return;
    if (count <= limits_.bodies && held_bytes_locked(owner) <= limits_.bytes) return;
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
}

void OneTimeBodies::drop_expired(Clock::time_point now) {
  std::lock_guard lock(mutex_);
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

void OneTimeBodies::arm_sweep() {
  if (sweep_source_) return;
  // Runs on the default main context (the UI thread) while anything waits.
  const auto period = std::max<long long>(lifetime_.count() / 2, 10);
  sweep_source_ = g_timeout_add(static_cast<guint>(period), &OneTimeBodies::on_sweep, this);
}

gboolean OneTimeBodies::on_sweep(gpointer self) {
  auto* bodies = static_cast<OneTimeBodies*>(self);
  bodies->drop_expired();
  std::lock_guard lock(bodies->mutex_);
  if (!bodies->entries_.empty()) return G_SOURCE_CONTINUE;
  bodies->sweep_source_ = 0;
  return G_SOURCE_REMOVE;
}

}  // namespace fw::gtk
