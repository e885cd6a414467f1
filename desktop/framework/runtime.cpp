/*
 * Runs tasks on two separate asio thread pools, so that long waits in one cannot hold up the
 * other. Each task is wrapped before posting, so its exceptions end in the log.
 */
#include "framework/runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <exception>
#include <string>
#include <thread>

#include "framework/log.hpp"

namespace fw::runtime {
namespace {

// An exception escaping a pool thread would end the process.
std::function<void()> guarded(std::function<void()> task) {
  return [task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      log_line(std::string("background task failed: ") + e.what());
    } catch (...) {
      log_line("background task failed");
    }
  };
}

// Intentionally leaked: tasks may still run while the process exits.
asio::thread_pool& workers() {
  // hardware_concurrency() may return 0 when the count is unknown; max keeps one thread.
  static auto* pool = new asio::thread_pool(std::max(1u, std::thread::hardware_concurrency()));
  return *pool;
}

asio::thread_pool& blocking() {
  static auto* pool = new asio::thread_pool(kBlockingThreads);
  return *pool;
}

}  // namespace

void spawn(std::function<void()> task) { asio::post(workers(), guarded(std::move(task))); }

void spawn_blocking(std::function<void()> task) {
  asio::post(blocking(), guarded(std::move(task)));
}

}  // namespace fw::runtime
