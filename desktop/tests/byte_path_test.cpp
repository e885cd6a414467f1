// Back-pressure on the byte path: a transfer that produces far faster than its reader reads stays
// within its buffer, and a streamed body served to the page goes out one segment per response.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/byte_limits.hpp"
#include "framework/gtk/source_stream.hpp"
#include "framework/http_engine.hpp"
#include "support/loopback_http_server.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::http_chunk;
using testsupport::HttpConnection;
using testsupport::HttpRequest;
using testsupport::LoopbackHttpServer;

fw::http::ChunkResult next_chunk(fw::http::Engine& engine, std::uint64_t rid) {
  std::promise<fw::http::ChunkResult> got;
  engine.read_body(rid, [&](fw::http::ChunkResult c) { got.set_value(std::move(c)); });
  return got.get_future().get();
}

// An endless body written as fast as the socket takes it, read a chunk at a time with pauses:
// the engine never holds more than its window for it, and every byte still arrives in order.
TEST(byte_path, an_endless_body_read_slowly_stays_within_the_engine_window) {
  std::atomic<std::uint64_t> written{0};
  LoopbackHttpServer server([&](const HttpRequest&, HttpConnection& c) {
    c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::string block(64 * 1024, '\0');
    for (std::uint64_t i = 0;; ++i) {
      for (std::size_t j = 0; j < block.size(); ++j)
        block[j] = static_cast<char>((i * block.size() + j) % 251);
      if (!c.write(http_chunk(block))) return;
      written += block.size();
    }
  });
  struct Case {
    std::size_t window;
  };
  for (const Case& c : {Case{64 * 1024}, Case{fw::limits::kStreamBufferBytes}}) {
    fw::http::EngineLimits limits;
    limits.buffer_limit = c.window;
    fw::http::Engine engine(limits);
    fw::http::RequestSpec spec;
    spec.url = server.url("/endless");
    const auto rid = engine.create(spec);
    std::promise<fw::http::HeadResult> head;
    engine.send(rid, [&](fw::http::HeadResult h) { head.set_value(std::move(h)); });
    ASSERT_TRUE(head.get_future().get());

    std::uint64_t read = 0;
    bool in_order = true;
    while (read < 8 * c.window + 3 * 1024 * 1024) {
      // Give the producer time to run ahead of the reader.
      std::this_thread::sleep_for(5ms);
      auto chunk = next_chunk(engine, rid);
      ASSERT_TRUE(chunk) << chunk.error();
      ASSERT_FALSE(chunk->empty()) << "an endless body ended";
      for (auto b : *chunk) in_order &= b == static_cast<std::uint8_t>(read++ % 251);
    }
    EXPECT_TRUE(in_order) << "bytes lost or reordered across pauses";
    EXPECT_LE(engine.peak_buffered(), c.window + CURL_MAX_WRITE_SIZE) << "window " << c.window;
    std::promise<void> cancelled;
    engine.cancel(rid, [&](fw::http::DoneResult) { cancelled.set_value(); });
    cancelled.get_future().wait();
  }
  EXPECT_GT(written.load(), 0u);
}

// A source that always has another chunk at once, like a fast transfer.
class Endless final : public fw::BodySource {
 public:
  explicit Endless(std::size_t chunk, std::shared_ptr<std::size_t> produced)
      : chunk_(chunk), produced_(std::move(produced)) {}
  void read(std::function<void(Chunk)> done) override {
    *produced_ += chunk_;
    done(std::vector<std::uint8_t>(chunk_, 7));
  }

 private:
  std::size_t chunk_;
  std::shared_ptr<std::size_t> produced_;
};

// Reads the stream to its end on the main loop, as WebKit does: as fast as it can.
std::size_t drain(GInputStream* stream) {
  std::size_t total = 0;
  bool done = false;
  std::vector<char> buffer(8192);
  struct Ctx {
    std::size_t* total;
    bool* done;
    std::vector<char>* buffer;
  } ctx{&total, &done, &buffer};
  GAsyncReadyCallback on_read = nullptr;
  on_read = +[](GObject* source, GAsyncResult* result, gpointer data) {
    auto* c = static_cast<Ctx*>(data);
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    if (n <= 0) {
      *c->done = true;
      return;
    }
    *c->total += static_cast<std::size_t>(n);
    g_input_stream_read_async(
        G_INPUT_STREAM(source), c->buffer->data(), c->buffer->size(), G_PRIORITY_DEFAULT, nullptr,
        reinterpret_cast<GAsyncReadyCallback>(g_object_get_data(G_OBJECT(source), "on-read")),
        data);
  };
  g_object_set_data(G_OBJECT(stream), "on-read", reinterpret_cast<gpointer>(on_read));
  g_input_stream_read_async(stream, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, nullptr,
                            on_read, &ctx);
  while (!done) g_main_context_iteration(nullptr, TRUE);
  return total;
}

TEST(byte_path, a_streamed_body_goes_out_one_segment_per_response) {
  struct Case {
    std::size_t chunk, segment;
  };
  for (const Case& c : {Case{64 * 1024, 256 * 1024}, Case{100'000, 256 * 1024},
                        Case{fw::limits::kStreamBufferBytes, fw::limits::kStreamSegmentBytes}}) {
    auto produced = std::make_shared<std::size_t>(0);
    std::unique_ptr<fw::BodySource> rest;
    GInputStream* first =
        fw::gtk::new_source_stream(std::make_unique<Endless>(c.chunk, produced), c.segment,
                                   [&](std::unique_ptr<fw::BodySource> r) { rest = std::move(r); });
    const std::size_t served = drain(first);
    g_object_unref(first);
    EXPECT_GE(served, c.segment);
    EXPECT_LT(served, c.segment + c.chunk) << "a segment ends with the chunk that filled it";
    EXPECT_EQ(*produced, served) << "nothing read ahead of the stream's reader";
    ASSERT_TRUE(rest) << "the rest was handed on";

    // The rest goes on under a new response, again one segment long.
    std::unique_ptr<fw::BodySource> after;
    GInputStream* second = fw::gtk::new_source_stream(
        std::move(rest), c.segment,
        [&](std::unique_ptr<fw::BodySource> r) { after = std::move(r); });
    EXPECT_LT(drain(second), c.segment + c.chunk);
    g_object_unref(second);
    EXPECT_TRUE(after);
  }
}

}  // namespace
