// The HTTP plugin's request engine: requests by id, run by libcurl's multi interface on one I/O
// thread of the engine's own. A request is created, then sent (its response head answered once
// it arrives), then its body is read chunk by chunk; it may be cancelled in any state.
//
// Every callback runs on the engine's I/O thread and must not block: hand the result on
// (App::post_to_ui) and return. Each callback is called exactly once, unless the engine is
// destroyed first (which must not happen from one of its callbacks).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/acl.hpp"
#include "framework/byte_limits.hpp"
#include "framework/http_curl.hpp"

namespace fw::http {

inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{30'000};

struct RequestSpec {
  std::string url;
  std::string method = "GET";
  HeaderPairs headers;
  std::optional<std::vector<std::uint8_t>> body;
  std::chrono::milliseconds connect_timeout = kDefaultConnectTimeout;
  // Every redirect target must lie inside these scopes (the initial URL is the caller's check).
  std::vector<UrlScope> scopes;
};

struct ResponseHead {
  long status = 0;
  std::string status_text;
  std::string url;  // after redirects
  HeaderPairs headers;
};

using HeadResult = std::expected<ResponseHead, std::string>;
// A chunk of the body; an empty chunk means the body is complete.
using ChunkResult = std::expected<std::vector<std::uint8_t>, std::string>;
using DoneResult = std::expected<void, std::string>;

struct EngineLimits {
  // The body buffered ahead of the reader; the transfer pauses beyond it.
  std::size_t buffer_limit = limits::kStreamBufferBytes;
  int max_redirects = kMaxRedirects;
  // A transfer that stays below this many bytes per second for this long fails (a paused one
  // does not count); zero: never.
  long stall_bytes_per_second = limits::kStallBytesPerSecond;
  std::chrono::seconds stall_time = limits::kStallTime;
};

// Who reads a request's body. Once the transfer is over and the reader has the last byte, the
// engine lets go of the request and of its `hold` (see Engine::create), keeping only how the
// body ended under the id until the reader reads that end (see Engine::read_body); `keep` stays
// with it as long.
struct Reader {
  // The kept ends of one owner are bounded (limits::kMaxUnreadEnds); its oldest goes first.
  std::string owner;
  std::shared_ptr<void> keep;
};

class Engine {
 public:
  explicit Engine(EngineLimits limits = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Registers a request (nothing is sent yet) and answers its id, unique in the process. `hold`
  // stays with the request while its transfer runs or has bytes for its reader: the engine lets
  // go of it once the transfer is over and the reader has the last byte, or it failed, or it was
  // cancelled. What the reader still needs then stays with `reader`.
  std::uint64_t create(RequestSpec spec, std::shared_ptr<void> hold = nullptr, Reader reader = {});
  // Starts the request and answers its response head once the final (non-redirect) head arrives.
  void send(std::uint64_t rid, std::function<void(HeadResult)> done);
  // Answers the next chunk of the body as soon as there is one. The end of a body whose last
  // byte was read (or its failure) reads however late: the engine keeps it for the reader until
  // it is read, the request is cancelled, or kMaxUnreadEnds newer ones of the same owner push it
  // out; from then on it reads as remembered among the ended ids.
  void read_body(std::uint64_t rid, std::function<void(ChunkResult)> done);
  // Aborts the request in any state; a pending send or read rejects with a "cancelled" text.
  // Cancelling a request that already ended is not an error, and lets go of its kept end.
  void cancel(std::uint64_t rid, std::function<void(DoneResult)> done);
  // Drops the rest of the body; a pending read answers the end of the body.
  void cancel_body(std::uint64_t rid, std::function<void(DoneResult)> done);

  // Requests the engine holds now (for tests: a finished or cancelled request leaves nothing).
  std::size_t live_requests() const;
  // Ends kept for readers that have not read them yet (for tests).
  std::size_t unread_ends() const;
  // The most body bytes any request has had buffered ahead of its reader so far (for tests).
  std::size_t peak_buffered() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace fw::http
