/*
 * Counts and tracks the transfers of each window's page under one mutex. Admission gives out a
 * Slot whose destructor returns the place, binding ties an engine request id to it, and an end
 * hold keeps that id with the page after the place has gone back. When a page goes, its places are
 * removed at once, so later calls from old slots and holds find nothing and change only the
 * downloads' count.
 */
#include "framework/transfers.hpp"

#include <functional>
#include <utility>

#include "framework/byte_limits.hpp"
#include "framework/runtime.hpp"

namespace fw {

// Downloads run on the blocking pool: their bound must leave threads of it for everything else.
static_assert(limits::kMaxDownloadsAtOnce < runtime::kBlockingThreads);

// A label seen for the first time gets a window entry with page number 0.
std::uint64_t Transfers::page_of(const std::string& label) {
  std::lock_guard lock(mutex_);
  return windows_[label].page;
}

std::expected<std::shared_ptr<Transfers::Slot>, std::string> Transfers::admit(
    const std::string& label, std::uint64_t page, bool addressable, const std::string& command) {
  return take_place(label, page, addressable, /*download=*/false, command);
}

std::expected<std::shared_ptr<Transfers::Slot>, std::string> Transfers::admit_download(
    const std::string& label, std::uint64_t page, const std::string& command) {
  return take_place(label, page, /*addressable=*/false, /*download=*/true, command);
}

std::expected<std::shared_ptr<Transfers::Slot>, std::string> Transfers::take_place(
    const std::string& label, std::uint64_t page, bool addressable, bool download,
    const std::string& command) {
  std::uint64_t id = 0;
  std::stop_token page_gone;
  {
    std::lock_guard lock(mutex_);
    auto& w = windows_[label];
    // The caller read `page` when its command arrived. If that was 3 and the page has gone since,
    // the window is at 4 and the late request is refused, so it is not charged to the new page.
    if (w.page != page) return std::unexpected(page_gone_refusal(command));
    // A download counts against the process's downloads, anything else against its window.
    std::size_t& count = download ? downloads_ : w.requests;
    if (count >= (download ? limits::kMaxDownloadsAtOnce : limits::kMaxRequestsInFlight))
      return std::unexpected(download ? downloads_refusal(command) : in_flight_refusal(command));
    id = next_place_++;
    auto& place = w.live.emplace(id, Place{0, addressable, download, {}}).first->second;
    ++count;
    page_gone = place.page_gone.get_token();
  }
  return std::make_shared<Slot>(shared_from_this(), label, id, std::move(page_gone), download);
}

bool Transfers::owns(const std::string& label, std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  auto it = owners_.find(rid);
  return it != owners_.end() && it->second == label;
}

std::set<std::uint64_t> Transfers::page_gone(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto& w = windows_[label];
  ++w.page;
  std::erase_if(owners_, [&](const auto& e) { return e.second == label; });
  // Must follow the erase above: an ended id is dropped here because its owner entry has just
  // gone.
  std::erase_if(ended_, [&](std::uint64_t rid) { return !owners_.contains(rid); });
  std::set<std::uint64_t> rids;
  // Every live place is removed below, so the count restarts at 0. `downloads_` is left alone, as
  // running downloads still occupy their threads.
  w.requests = 0;
  for (auto& [id, place] : std::exchange(w.live, {})) {
    // Stop callbacks run inside this call with the mutex held, so a callback must not call back
    // into this object.
    place.page_gone.request_stop();
    if (place.rid != 0) rids.insert(place.rid);
  }
  for (const auto& [id, rid] : std::exchange(w.unread_ends, {})) rids.insert(rid);
  return rids;
}

namespace {

// Held with the end of a request's body (Slot::end_hold).
class EndHold {
 public:
  explicit EndHold(std::function<void()> released) : released_(std::move(released)) {}
  EndHold(const EndHold&) = delete;
  EndHold& operator=(const EndHold&) = delete;
  ~EndHold() { released_(); }

 private:
  std::function<void()> released_;
};

}  // namespace

std::shared_ptr<void> Transfers::Slot::end_hold() {
  {
    std::lock_guard lock(owner_->mutex_);
    auto w = owner_->windows_.find(label_);
    if (w == owner_->windows_.end()) return nullptr;
    auto place = w->second.live.find(id_);
    if (place == w->second.live.end()) return nullptr;  // its page went
    place->second.end_held = true;
  }
  // The hold owns a reference to the registry, so it can report its end after the slot has gone.
  // Dropping the last copy takes the mutex, so that must not happen with the lock held.
  return std::make_shared<EndHold>(
      [owner = owner_, label = label_, id = id_] { owner->end_released(label, id); });
}

bool Transfers::bind(const std::string& label, std::uint64_t id, std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  auto w = windows_.find(label);
  if (w == windows_.end()) return false;
  auto place = w->second.live.find(id);
  if (place == w->second.live.end()) return false;  // its page went
  place->second.rid = rid;
  // Only addressable requests get an owner entry, so `owns` answers false for the ids of others.
  if (place->second.addressable) owners_[rid] = label;
  return true;
}

void Transfers::release(const std::string& label, std::uint64_t id, bool download) {
  std::lock_guard lock(mutex_);
  if (download) --downloads_;  // counted until its task lets go, whatever became of its page
  auto w = windows_.find(label);
  if (w == windows_.end()) return;
  // Found only while its page is still there. A late release after page_gone therefore cannot
  // lower the request count of the page that followed.
  auto node = w->second.live.extract(id);
  if (!node) return;  // its page went already
  if (!node.mapped().download) --w->second.requests;
  const std::uint64_t rid = node.mapped().rid;
  if (rid == 0) return;
  // The engine keeps the end for the reader: the id stays the page's until that goes.
  if (node.mapped().end_held) return void(w->second.unread_ends.emplace(id, rid));
  retire(rid);
}

// The hold and the place can go in either order. If the hold goes first, clearing the flag lets
// release retire the id; if the place went first, the id waits in `unread_ends` and is retired
// here.
void Transfers::end_released(const std::string& label, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto w = windows_.find(label);
  if (w == windows_.end()) return;
  if (auto place = w->second.live.find(id); place != w->second.live.end()) {
    place->second.end_held = false;  // the request goes with its place, later
    return;
  }
  auto node = w->second.unread_ends.extract(id);
  if (!node) return;  // its page went already
  retire(node.mapped());
}

// Ids without an owner entry were never addressable or lost their page, so there is nothing to
// remember. The others keep answering until newer ended ids push them out: with a limit of 2,
// retiring 5, 6 and 7 forgets 5.
void Transfers::retire(std::uint64_t rid) {
  if (!owners_.contains(rid)) return;
  ended_.push_back(rid);
  if (ended_.size() > limits::kRememberedRequestIds) {
    owners_.erase(ended_.front());
    ended_.pop_front();
  }
}

std::string in_flight_refusal(const std::string& command) {
  return command + ": refused: this window already has " +
         std::to_string(limits::kMaxRequestsInFlight) +
         " requests in flight; wait for one to finish or cancel one";
}

std::string downloads_refusal(const std::string& command) {
  return command + ": refused: " + std::to_string(limits::kMaxDownloadsAtOnce) +
         " downloads are already running; wait for one to finish";
}

std::string page_gone_refusal(const std::string& command) {
  return command + ": the request was cancelled: its page has gone";
}

}  // namespace fw
