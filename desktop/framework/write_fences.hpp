// Writes a page asked for that its later requests must not overtake. A page that stores a change
// before sending it posts the write and then the request at once; the request leaves only once
// the write has ended. A page's commands arrive in the order it sent them, so a request that
// arrives after a write began waits for that write, and the page need not wait for the write's
// answer (which it takes up only after it has drawn what the user just did).
//
// UI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace fw {

class WriteFences {
 public:
  // A write of window `label` begins now; the answer ends it (call it once, on the UI thread).
  std::function<void()> begin(const std::string& label) {
    auto& lane = lanes_[label];
    const std::uint64_t number = ++lane.begun;
    lane.out.insert(number);
    return [this, label, number] { end(label, number); };
  }

  // Runs `go` once every write of `label` begun so far has ended: now, when none is out.
  void after(const std::string& label, std::function<void()> go) {
    auto it = lanes_.find(label);
    if (it == lanes_.end() || it->second.out.empty()) return go();
    it->second.waiting.push_back({it->second.begun, std::move(go)});
  }

 private:
  struct Waiting {
    std::uint64_t after;  // the last write begun when it came
    std::function<void()> go;
  };
  struct Lane {
    std::uint64_t begun = 0;
    std::set<std::uint64_t> out;  // writes begun and not ended, oldest first
    std::deque<Waiting> waiting;  // in arrival order
  };

  void end(const std::string& label, std::uint64_t number) {
    auto it = lanes_.find(label);
    if (it == lanes_.end()) return;
    Lane& lane = it->second;
    lane.out.erase(number);
    // Everything waiting for writes up to the oldest still out may go, in arrival order.
    const std::uint64_t oldest_out = lane.out.empty() ? lane.begun + 1 : *lane.out.begin();
    std::deque<Waiting> ready;
    while (!lane.waiting.empty() && lane.waiting.front().after < oldest_out) {
      ready.push_back(std::move(lane.waiting.front()));
      lane.waiting.pop_front();
    }
    for (auto& w : ready) w.go();
  }

  std::map<std::string, Lane> lanes_;
};

}  // namespace fw
