// A display-free fw::App for tests: windows are plain records, events are recorded, and work
// posted to the UI thread runs when the test drains the queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.hpp"

namespace veltora::testing {

class FakeWindow : public fw::Window {
 public:
  explicit FakeWindow(std::string label, bool visible = true)
      : label_(std::move(label)), visible(visible) {}
  const std::string& label() const override { return label_; }
  void show() override {
    visible = true;
    ++shows;
  }
  void hide() override { visible = false; }
  void set_focus() override { ++focuses; }
  void unminimize() override { minimized = false; }
  void minimize() override { minimized = true; }
  void center() override { ++centres; }
  void toggle_maximize() override { maximized = !maximized; }
  bool is_visible() const override { return visible; }
  bool is_minimized() const override { return minimized; }
  bool is_maximized() const override { return maximized; }
  bool is_focused() const override { return focused; }
  void request_close() override { ++close_requests; }
  void destroy() override { destroyed = true; }
  double scale_factor() const override { return scale; }
  Size inner_size_physical() const override {
    return {static_cast<int>(width * scale), static_cast<int>(height * scale)};
  }
  void set_size_logical(double w, double h) override {
    width = w;
    height = h;
  }
  void start_dragging() override { ++drags; }
  std::string current_url() const override { return url; }

  std::string label_;
  bool visible = true, minimized = false, maximized = false, focused = false, destroyed = false;
  int shows = 0, focuses = 0, centres = 0, close_requests = 0, drags = 0;
  double width = 800, height = 600, scale = 1;
  std::string url = "app://localhost/index.html";
};

class FakeApp : public fw::App {
 public:
  explicit FakeApp(fw::Context ctx = {}) : ctx_(std::move(ctx)) {}

  FakeWindow& add_window(std::string label, bool visible = true) {
    auto w = std::make_unique<FakeWindow>(label, visible);
    auto& ref = *w;
    windows_[label] = std::move(w);
    order_.push_back(std::move(label));
    return ref;
  }
  template <class T>
  void manage(std::shared_ptr<T> value) {
    states_[std::type_index(typeid(T))] = std::any(std::move(value));
  }

  const fw::Context& context() const override { return ctx_; }
  fw::Window* window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  std::vector<fw::Window*> windows() override {
    std::vector<fw::Window*> out;
    for (auto& l : order_)
      if (auto* w = window(l)) out.push_back(w);
    return out;
  }
  void emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mu_);
    emitted.emplace_back("*", std::string(event), std::string(payload));
  }
  void emit_to(std::string_view label, std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mu_);
    emitted.emplace_back(std::string(label), std::string(event), std::string(payload));
  }
  void post_to_ui(std::function<void()> fn) override {
    // Notified under the lock: a test may end (and destroy this) as soon as the work ran.
    std::lock_guard lock(mu_);
    posted_.push_back(std::move(fn));
    posted_cv_.notify_all();
  }
  void exit(int code) override { exit_code = code; }

  // Runs what other threads posted to the "UI thread"; returns how many ran.
  int drain() {
    int n = 0;
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu_);
        if (posted_.empty()) return n;
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      fn();
      ++n;
    }
  }

  // Waits until other threads have posted work for the "UI thread", without running it (at
  // most `timeout`). Answers whether some waits.
  bool wait_posted(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return posted_cv_.wait_for(lock, timeout, [&] { return !posted_.empty(); });
  }

  // Plays the UI thread until `done` holds: runs what workers post, waiting for more up to
  // `timeout`. Answers whether `done` holds at the end.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        if (!posted_cv_.wait_until(lock, end, [&] { return !posted_.empty(); })) return done();
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      fn();
    }
    return true;
  }

  struct Emitted {
    Emitted(std::string t, std::string e, std::string p)
        : target(std::move(t)), event(std::move(e)), payload(std::move(p)) {}
    std::string target, event, payload;
  };
  std::vector<Emitted> emitted;
  std::optional<int> exit_code;

 private:
  fw::Context ctx_;
  std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
  std::vector<std::string> order_;
  std::mutex mu_;
  std::condition_variable posted_cv_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace veltora::testing
