// Raw-byte answers waiting on the local origin: each is read once, by the window that asked, and
// goes when read, dropped, its window's page goes, or its time is up.
#include "framework/gtk/one_time_bodies.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.hpp"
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
  const std::string url =
      *bodies.put_upload("main", fw::glib::Bytes(g_bytes_new(data.data(), data.size())));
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

fw::glib::Bytes bytes_of(std::size_t n) {
  return fw::glib::Bytes(g_bytes_new_take(g_malloc0(n), n));
}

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
    bool kept;
  };
  const fw::gtk::BodyLimits small{3, 100, 60};
  const Case cases[] = {
      {"room left", {10, 10}, 10, true},
      {"exactly the byte bound", {40}, 60, true},
      {"one byte over the window's bytes", {41}, 60, false},
      {"over the single-upload bound", {}, 61, false},
      {"at the count bound", {1, 1, 1}, 1, false},
      {"empty, with room", {}, 0, true},
  };
  for (const auto& c : cases) {
    OneTimeBodies bodies(60s, small);
    for (auto n : c.earlier) ASSERT_TRUE(bodies.put_upload("main", bytes_of(n))) << c.what;
    EXPECT_TRUE(bodies.put_upload("quickadd", bytes_of(60))) << c.what << ": another window";
    EXPECT_EQ(bodies.upload_room("main", c.next), c.kept) << c.what;
    EXPECT_EQ(bodies.put_upload("main", bytes_of(c.next)).has_value(), c.kept) << c.what;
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
}

}  // namespace
