// Raw-byte answers waiting on the local origin: each is read once, by the window that asked, and
// goes when read, dropped, its window's page goes, or its time is up.
#include "framework/gtk/one_time_bodies.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.hpp"
#include "framework/byte_limits.hpp"
#include "framework/ipc.hpp"

namespace {

using fw::gtk::OneTimeBodies;
using namespace std::chrono_literals;

std::vector<std::uint8_t> every_byte() {
  std::vector<std::uint8_t> v(70'000);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
  return v;
}

std::string path_of(const std::string& url) {
  const std::string origin(fw::kLocalOrigin);
  EXPECT_TRUE(url.starts_with(origin)) << url;
  return url.substr(origin.size());
}

std::vector<std::uint8_t> contents(GBytes* b) {
  gsize n = 0;
  const auto* p = static_cast<const std::uint8_t*>(g_bytes_get_data(b, &n));
  return std::vector<std::uint8_t>(p, p + n);
}

TEST(OneTimeBodies, TheOwnerReadsTheExactBytesOnceAndOnlyThen) {
  OneTimeBodies bodies;
  const auto data = every_byte();
  const std::string url = bodies.put("main", data);
  const std::string path = path_of(url);
  ASSERT_TRUE(path.starts_with(fw::kBytesPath)) << url;
  EXPECT_EQ(path.size(), fw::kBytesPath.size() + 32) << "128 bits in hex";

  EXPECT_FALSE(bodies.take(path, "quickadd")) << "another window reads nothing";
  EXPECT_EQ(bodies.size(), 1u) << "and does not spoil the owner's read";

  auto body = bodies.take(path, "main");
  ASSERT_TRUE(body);
  EXPECT_EQ(contents(body->bytes.get()), data);
  EXPECT_FALSE(bodies.take(path, "main")) << "a second read finds nothing";
  EXPECT_EQ(bodies.size(), 0u);
}

TEST(OneTimeBodies, GuessedAndMalformedPathsFindNothing) {
  OneTimeBodies bodies;
  const std::string path = path_of(bodies.put("main", {1, 2, 3}));
  const std::string token = path.substr(fw::kBytesPath.size());
  std::string flipped = token;
  flipped[5] = flipped[5] == '0' ? '1' : '0';
  std::string upper = token;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const bool has_letter = upper != token;
  const std::vector<std::string> guesses = {
      std::string(fw::kBytesPath) + flipped,
      std::string(fw::kBytesPath) + token.substr(0, 31),
      std::string(fw::kBytesPath) + token + "0",
      std::string(fw::kBytesPath) + token + "/",
      std::string(fw::kBytesPath),
      "/" + token,
      std::string(fw::kBytesPath) + "../" + token,
  };
  for (const auto& g : guesses) EXPECT_FALSE(bodies.take(g, "main")) << g;
  if (has_letter) EXPECT_FALSE(bodies.take(std::string(fw::kBytesPath) + upper, "main"));
  EXPECT_TRUE(bodies.take(path, "main")) << "none of the guesses used the body up";
}

TEST(OneTimeBodies, TokensDoNotRepeat) {
  OneTimeBodies bodies;
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) seen.insert(bodies.put("main", {}));
  EXPECT_EQ(seen.size(), 200u);
}

TEST(OneTimeBodies, DroppedBodiesAreGone) {
  OneTimeBodies bodies;
  const std::string a = path_of(bodies.put("main", {1}));
  const std::string b = path_of(bodies.put("main", {2}));
  const std::string c = path_of(bodies.put("quickadd", {3}));

  bodies.drop(a);  // the page gave up on it
  EXPECT_FALSE(bodies.take(a, "main"));
  EXPECT_EQ(bodies.size(), 2u);

  bodies.drop_owner("main");  // main's page went
  EXPECT_FALSE(bodies.take(b, "main"));
  EXPECT_EQ(bodies.size(), 1u);
  EXPECT_TRUE(bodies.take(c, "quickadd"));
}

TEST(OneTimeBodies, AnUnreadBodyExpires) {
  OneTimeBodies bodies(10s);
  const std::string a = path_of(bodies.put("main", {1}));
  bodies.drop_expired(OneTimeBodies::Clock::now());
  EXPECT_EQ(bodies.size(), 1u) << "still in time";
  bodies.drop_expired(OneTimeBodies::Clock::now() + 11s);
  EXPECT_EQ(bodies.size(), 0u);
  EXPECT_FALSE(bodies.take(a, "main"));

  OneTimeBodies instant(0ms);
  const std::string b = path_of(instant.put("main", {1}));
  EXPECT_FALSE(instant.take(b, "main")) << "a read after the time-out finds nothing";
  EXPECT_EQ(instant.size(), 0u);
}

TEST(OneTimeBodies, TheSweepRunsOnTheMainLoopUntilNothingWaits) {
  OneTimeBodies bodies(20ms);
  bodies.put("main", std::vector<std::uint8_t>(1024));
  const auto give_up = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (bodies.size() > 0 && g_get_monotonic_time() < give_up)
    g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(bodies.size(), 0u);
}

TEST(OneTimeBodies, APostedBodyGoesOnceToACommandOfItsWindowAndIsNeverRead) {
  OneTimeBodies bodies;
  const auto data = every_byte();
  const std::string url = *bodies.put_upload("main", data);
  EXPECT_FALSE(bodies.take(path_of(url), "main")) << "a page cannot read an upload back";
  EXPECT_FALSE(bodies.claim_upload(url, "quickadd")) << "another window's command";
  EXPECT_FALSE(bodies.claim_upload(path_of(url), "main")) << "only the full URL names it";
  auto claimed = bodies.claim_upload(url, "main");
  ASSERT_TRUE(claimed);
  EXPECT_EQ(*claimed, data);
  EXPECT_FALSE(bodies.claim_upload(url, "main")) << "a second claim";

  const std::string read = bodies.put("main", {1, 2});
  EXPECT_FALSE(bodies.claim_upload(read, "main")) << "a body for the page is no upload";
  EXPECT_EQ(bodies.size(), 1u);
}

std::vector<std::uint8_t> bytes_of(std::size_t n) { return std::vector<std::uint8_t>(n); }

TEST(OneTimeBodies, AnUploadKeepsTheSameLifeAsEveryOtherBody) {
  OneTimeBodies bodies(10s);
  const std::string url = *bodies.put_upload("main", bytes_of(3));
  OneTimeBodies instant(0ms);
  const std::string late = *instant.put_upload("main", bytes_of(3));
  EXPECT_FALSE(instant.claim_upload(late, "main")) << "claimed after its time, before any sweep";
  EXPECT_EQ(instant.size(), 0u);
  EXPECT_TRUE(bodies.claim_upload(url, "main")) << "in time";
}

// Each window has room for so many bodies and so many bytes; uploads past it are refused, and a
// new answer pushes out that window's oldest unread one. Other windows are not touched.
TEST(OneTimeBodies, WhatOneWindowHoldsIsBoundedByCountAndBytes) {
  struct Case {
    const char* what;
    std::vector<std::size_t> earlier;  // uploads already held by "main"
    std::size_t next;                  // the next upload
    const char* refusal;               // nullptr: kept
  };
  const fw::gtk::BodyLimits small{3, 100, 60};
  const Case cases[] = {
      {"room left", {10, 10}, 10, nullptr},
      {"exactly the byte bound", {40}, 60, nullptr},
      {"one byte over the window's bytes",
       {41},
       60,
       "the body does not fit in the 100 bytes this window may hold"},
      {"over the single-upload bound",
       {},
       61,
       "the body is larger than the 60 bytes one upload may carry"},
      {"at the count bound", {1, 1, 1}, 1, "this window holds as many bodies as it may (3)"},
      {"empty, with room", {}, 0, nullptr},
  };
  for (const auto& c : cases) {
    OneTimeBodies bodies(60s, small);
    for (auto n : c.earlier) ASSERT_TRUE(bodies.put_upload("main", bytes_of(n))) << c.what;
    EXPECT_TRUE(bodies.put_upload("quickadd", bytes_of(60))) << c.what << ": another window";
    auto kept = bodies.put_upload("main", bytes_of(c.next));
    EXPECT_EQ(kept.has_value(), c.refusal == nullptr) << c.what;
    if (!kept && c.refusal) {
      EXPECT_EQ(kept.error(), c.refusal) << c.what;
    }
    EXPECT_LE(bodies.held_bytes("main"), small.bytes) << c.what;
  }

  // Answers never fail: the window's oldest unread ones make room, by count and by bytes.
  OneTimeBodies bodies(60s, small);
  const std::string first = path_of(bodies.put("main", std::vector<std::uint8_t>(10)));
  const std::string second = path_of(bodies.put("main", std::vector<std::uint8_t>(10)));
  const std::string other = path_of(bodies.put("quickadd", std::vector<std::uint8_t>(90)));
  bodies.put("main", std::vector<std::uint8_t>(10));
  bodies.put("main", std::vector<std::uint8_t>(10));
  EXPECT_FALSE(bodies.take(first, "main")) << "the oldest went for the fourth";
  const std::string big = path_of(bodies.put("main", std::vector<std::uint8_t>(90)));
  EXPECT_LE(bodies.held_bytes("main"), small.bytes);
  EXPECT_FALSE(bodies.take(second, "main"));
  EXPECT_TRUE(bodies.take(big, "main")) << "the newest stays";
  EXPECT_TRUE(bodies.take(other, "quickadd")) << "another window's body is not pushed out";

  // The bounds the program runs with, as the refusals name them.
  OneTimeBodies real;
  EXPECT_EQ(real.start_upload("main", 64 * fw::limits::kMiB + 1).error(),
            "the body is larger than the 64 MiB one upload may carry");
  ASSERT_TRUE(real.put_upload("main", bytes_of(64 * fw::limits::kMiB)));
  ASSERT_TRUE(real.put_upload("main", bytes_of(64 * fw::limits::kMiB)));
  EXPECT_EQ(real.start_upload("main", 33 * fw::limits::kMiB).error(),
            "the body does not fit in the 160 MiB this window may hold");
}

// Uploads that arrive side by side hold their room from the start, by the length they announce,
// so that together they never pass the window's bounds however they interleave; a body kept
// larger than it announced needs room for the difference. Room that an upload held goes back
// when it ends without being kept.
TEST(OneTimeBodies, UploadsArrivingSideBySideCountFromTheirStart) {
  const fw::gtk::BodyLimits small{3, 100, 60};
  struct Step {
    const char* what;
    int upload;        // which upload (0-2) acts
    std::size_t size;  // announced (start) or kept (keep)
    bool start;        // start it, else keep it
    bool ok;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"announced lengths count before a byte arrives",
       {{"a announces 50", 0, 50, true, true},
        {"b announces 50", 1, 50, true, true},
        {"c announces 1", 2, 1, true, false}}},
      {"a kept body holds the room its upload held",
       {{"a announces 60", 0, 60, true, true},
        {"a is kept", 0, 60, false, true},
        {"b announces 41", 1, 41, true, false},
        {"b announces 40", 1, 40, true, true}}},
      {"a body kept past its announced length needs the room for it",
       {{"a announces 10", 0, 10, true, true},
        {"b announces 50", 1, 50, true, true},
        {"a is kept at 51", 0, 51, false, false}}},
      {"one upload alone stops at the single-upload bound",
       {{"a announces 61", 0, 61, true, false}, {"b announces 60", 1, 60, true, true}}},
      {"arriving uploads count as bodies",
       {{"a", 0, 0, true, true},
        {"b", 1, 0, true, true},
        {"c", 2, 0, true, true},
        {"a is kept", 0, 0, false, true}}},
  };
  for (const auto& c : cases) {
    OneTimeBodies bodies(60s, small);
    std::optional<OneTimeBodies::UploadRoom> rooms[3];
    for (const auto& s : c.steps) {
      bool ok = false;
      if (s.start) {
        auto room = bodies.start_upload("main", s.size);
        ok = room.has_value();
        if (room) rooms[s.upload].emplace(std::move(*room));
      } else {
        ok = rooms[s.upload]->keep(bytes_of(s.size)).has_value();
      }
      EXPECT_EQ(ok, s.ok) << c.what << ": " << s.what;
      EXPECT_LE(bodies.held_bytes("main"), small.bytes) << c.what << ": " << s.what;
      EXPECT_LE(bodies.held_count("main"), small.bodies) << c.what << ": " << s.what;
    }
    EXPECT_TRUE(bodies.start_upload("quickadd", 60)) << c.what << ": another window has room";
  }

  // With three arriving, a fourth upload and the window's answers share the bound.
  OneTimeBodies bodies(60s, small);
  auto a = bodies.start_upload("main", 30);
  std::optional<OneTimeBodies::UploadRoom> b(*bodies.start_upload("main", 30));
  EXPECT_EQ(bodies.held_bytes("main"), 60u);
  auto refused = bodies.put_upload("main", bytes_of(41));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the body does not fit in the 100 bytes this window may hold");

  // Kept: the room becomes the body's. Ended unkept: the room goes back.
  auto url = a->keep(bytes_of(30));
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(bodies.held_bytes("main"), 60u);
  b.reset();
  EXPECT_EQ(bodies.held_bytes("main"), 30u);
  EXPECT_EQ(bodies.held_count("main"), 1u);
  EXPECT_TRUE(bodies.claim_upload(*url, "main"));
  EXPECT_EQ(bodies.held_bytes("main"), 0u);

  // The page goes while an upload arrives: it can neither grow nor be kept.
  auto c = bodies.start_upload("main", 0);
  ASSERT_TRUE(c);
  bodies.drop_owner("main");
  EXPECT_EQ(bodies.held_bytes("main"), 0u);
  auto late = c->keep(bytes_of(1));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "the page that posted the body has gone");
  EXPECT_EQ(bodies.size(), 0u);
}

// A source that notes when it goes (its transfer would stop then).
class Noted final : public fw::BodySource {
 public:
  explicit Noted(bool* gone) : gone_(gone) {}
  ~Noted() override { *gone_ = true; }
  void read(std::function<void(Chunk)> done) override { done(std::vector<std::uint8_t>{}); }

 private:
  bool* gone_;
};

// The rest of a body the page has begun to read waits for its reader: new answers do not push it
// out and do not count it. Its URL does not expire while the segment before it is still served;
// from the moment the rest arrives (or the segment ended without one) it has the usual time.
TEST(OneTimeBodies, TheRestOfABodyBeingReadWaitsForItsReaderForTheUsualTime) {
  const fw::gtk::BodyLimits small{3, 100, 60};
  OneTimeBodies bodies(10s, small);
  const std::string ended = OneTimeBodies::new_url();    // the body ended within its segment
  const std::string going = OneTimeBodies::new_url();    // more to come
  const std::string serving = OneTimeBodies::new_url();  // its segment still goes out
  bodies.offer_end_at(ended, "main");
  bodies.offer_end_at(going, "main");
  bodies.offer_end_at(serving, "main");
  bodies.offer_at(ended, "main", nullptr);
  bool rest_gone = false;
  bodies.offer_at(going, "main", std::make_unique<Noted>(&rest_gone));
  EXPECT_EQ(bodies.held_count("main"), 0u);
  for (int i = 0; i < 5; ++i) bodies.put("main", std::vector<std::uint8_t>(40));
  bodies.drop_expired(OneTimeBodies::Clock::now() + 5s);
  EXPECT_FALSE(rest_gone);

  auto end = bodies.take(path_of(ended), "main");
  ASSERT_TRUE(end) << "the end of a body that arrived whole is still there";
  ASSERT_TRUE(end->bytes);
  EXPECT_EQ(g_bytes_get_size(end->bytes.get()), 0u);
  EXPECT_FALSE(bodies.take(path_of(going), "quickadd")) << "only its own window reads it";
  auto rest = bodies.take(path_of(going), "main");
  ASSERT_TRUE(rest);
  EXPECT_TRUE(rest->source);

  // A rest nobody reads goes once its time is up (and its transfer with it); the URL of a
  // segment still going out stays.
  const std::string unread = OneTimeBodies::new_url();
  bodies.offer_end_at(unread, "main");
  bool unread_gone = false;
  bodies.offer_at(unread, "main", std::make_unique<Noted>(&unread_gone));
  bodies.drop_expired(OneTimeBodies::Clock::now() + 11s);
  EXPECT_TRUE(unread_gone);
  EXPECT_FALSE(bodies.take(path_of(unread), "main"));
  EXPECT_TRUE(bodies.take(path_of(serving), "main")) << "a segment may take as long as it takes";

  // A rest that comes after its URL was read (or dropped) is not kept.
  const std::string read_early = OneTimeBodies::new_url();
  bodies.offer_end_at(read_early, "main");
  ASSERT_TRUE(bodies.take(path_of(read_early), "main"));
  bool late_gone = false;
  bodies.offer_at(read_early, "main", std::make_unique<Noted>(&late_gone));
  EXPECT_TRUE(late_gone);
  EXPECT_FALSE(bodies.take(path_of(read_early), "main"));

  // The page goes: so does every rest it was reading.
  const std::string left = OneTimeBodies::new_url();
  bodies.offer_end_at(left, "main");
  bool left_gone = false;
  bodies.offer_at(left, "main", std::make_unique<Noted>(&left_gone));
  bodies.drop_owner("main");
  EXPECT_TRUE(left_gone);
  EXPECT_EQ(bodies.size(), 0u);
}

}  // namespace
