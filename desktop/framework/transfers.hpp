// Every transfer a window's page opens, whichever command opened it (the HTTP plugin's requests
// and the application's own downloads): cancelled together when the page goes, and (for
// http.fetch's ids) answered only in the window that opened them. The page's requests count
// against one bound per window; downloads against a bound of their own, so that downloads never
// lock out the page's requests. A request's place goes back once its transfer is over and its
// reader has the last byte; the end of its body, which the engine keeps for the reader until it
// is read, keeps the id answering in its window meanwhile and goes with the page too. One
// registry serves the whole application: the HTTP plugin tells it when a page goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>

namespace fw {

class Transfers : public std::enable_shared_from_this<Transfers> {
 public:
  // One transfer's place, held as long as the transfer is.
  class Slot {
   public:
    Slot(std::shared_ptr<Transfers> owner, std::string label, std::uint64_t id,
         std::stop_token page_gone, bool download = false)
        : owner_(std::move(owner)),
          label_(std::move(label)),
          id_(id),
          page_gone_(page_gone),
          download_(download) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { owner_->release(label_, id_, download_); }
    // Ties the engine's request to the place. False when the page went since the place was
    // given: nothing will cancel the request for it, so the caller must.
    bool bind(std::uint64_t rid) { return owner_->bind(label_, id_, rid); }
    // What the end of the request's body holds while the engine keeps it for the reader after
    // the place went back (http::Reader::keep): as long as it is held, the id stays the page's
    // and goes with the page.
    std::shared_ptr<void> end_hold();
    // Stops once the page that took the place has gone (its place is free again by then): a
    // transfer the engine does not run watches it, ends early and drops its result.
    const std::stop_token& page_gone() const { return page_gone_; }

   private:
    std::shared_ptr<Transfers> owner_;
    std::string label_;
    std::uint64_t id_;
    std::stop_token page_gone_;
    bool download_;
  };

  // The page now in `label`. UI thread, when a command arrives.
  std::uint64_t page_of(const std::string& label);

  // A place for one more transfer of the page `page` of `label`, or the refusal worded for
  // `command` (the window is at its bound, or the page has gone). `addressable`: the page names
  // the request by its id afterwards.
  std::expected<std::shared_ptr<Slot>, std::string> admit(const std::string& label,
                                                          std::uint64_t page, bool addressable,
                                                          const std::string& command);

  // A place for one more download of the page `page` of `label`, or the refusal worded for
  // `command` (the downloads' bound is reached, or the page has gone). A download is counted until
  // its place is dropped (its task has answered), even after its page went: the bound is what
  // keeps downloads from filling the blocking pool they run on.
  std::expected<std::shared_ptr<Slot>, std::string> admit_download(const std::string& label,
                                                                   std::uint64_t page,
                                                                   const std::string& command);

  // Whether `rid` is an id that the page now in `label` got from http.fetch (live, with its end
  // kept for the reader, or lately ended).
  bool owns(const std::string& label, std::uint64_t rid);

  // The page in `label` went: every place of it is freed and told so, and its bound engine
  // requests are answered, to cancel, with those whose end the engine keeps (a place not bound
  // yet is refused its binding instead). Its ids answer no more.
  std::set<std::uint64_t> page_gone(const std::string& label);

 private:
  struct Place {
    std::uint64_t rid = 0;  // 0 until bound
    bool addressable = false;
    bool download = false;
    bool end_held = false;  // its end_hold is held
    std::stop_source page_gone;
  };

  // admit and admit_download: the place, counted where its kind is bound.
  std::expected<std::shared_ptr<Slot>, std::string> take_place(const std::string& label,
                                                               std::uint64_t page, bool addressable,
                                                               bool download,
                                                               const std::string& command);
  bool bind(const std::string& label, std::uint64_t id, std::uint64_t rid);
  // When the place is dropped: by the engine letting go of the request (any thread), by a
  // download ending, or before the request was made.
  void release(const std::string& label, std::uint64_t id, bool download);
  // When the place's end_hold is dropped (any thread).
  void end_released(const std::string& label, std::uint64_t id);
  // An http.fetch id that nothing holds any more joins the ended ones. With the lock held.
  void retire(std::uint64_t rid);

  struct Window {
    std::uint64_t page = 0;
    std::map<std::uint64_t, Place> live;  // by place id
    std::size_t requests = 0;             // the live places that are not downloads
    // Requests by place id whose place went back while the engine keeps their end.
    std::map<std::uint64_t, std::uint64_t> unread_ends;
  };
  std::mutex mutex_;
  std::uint64_t next_place_ = 1;
  std::size_t downloads_ = 0;  // running, whatever their page
  std::map<std::string, Window> windows_;
  // http.fetch ids by window: live, with their end kept, or ended.
  std::map<std::uint64_t, std::string> owners_;
  std::deque<std::uint64_t> ended_;  // the ended ones among them, oldest first
};

// "<command>: refused: this window already has 64 requests in flight; ...".
std::string in_flight_refusal(const std::string& command);
// "<command>: refused: 16 downloads are already running; ...".
std::string downloads_refusal(const std::string& command);
// "<command>: the request was cancelled: its page has gone".
std::string page_gone_refusal(const std::string& command);

}  // namespace fw
