// How often a window's page may end (its web process crashed, was killed, ran out of memory or
// was ended on purpose) and be loaded again by itself. A page that ends on every load would
// otherwise reload in a loop, burning the processor and flashing the window; a page that ends
// once in a while (the out-of-memory killer on a busy machine) should come back every time.
// Portable; the GTK backend keeps one per window (gtk/page_life.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace fw {

class PageRestarts {
 public:
  using Clock = std::chrono::steady_clock;
  // At most this many reloads by the shell within kWithin: the next end within that time stops.
  // A page that fails while it starts ends within seconds of each load, and one that fails a
  // little later (once it has fetched and drawn its data) within tens of seconds; both pass the
  // bound within a couple of minutes, while ends far apart never add up.
  static constexpr std::size_t kReloads = 3;
  static constexpr std::chrono::seconds kWithin{120};

  // Notes one end of the page at `now`; answers whether the shell loads the page again itself.
  bool ended(Clock::time_point now = Clock::now());
  // The user asked for the page again: earlier ends no longer count.
  void reset() { ends_.clear(); }
  // Ends within kWithin of the last one noted (the last included).
  std::size_t recent() const { return ends_.size(); }

 private:
  std::deque<Clock::time_point> ends_;
};

}  // namespace fw
