// The asynchronous runtime: a worker pool (one thread per logical processor) for asynchronous
// commands and plugin requests, and a separate blocking pool for long waits. Both are created on
// first use. Results go back to the UI thread with App::post_to_ui.
#pragma once

#include <functional>

namespace fw::runtime {

// Runs `task` on a worker thread.
void spawn(std::function<void()> task);

// Threads of the blocking pool; tasks past them wait for one to finish.
inline constexpr unsigned kBlockingThreads = 64;

// Runs `task` on the blocking pool: for work that sleeps or waits (one thread per task, up to a
// generous limit), so that workers stay free.
void spawn_blocking(std::function<void()> task);

}  // namespace fw::runtime
