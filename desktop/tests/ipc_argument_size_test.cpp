// The size bound on a command's argument text, as the GTK channel reads a posted message: a text
// past the bound is refused from its script length, before any of it is copied or parsed, with a
// text that names the command; one at the bound passes whole.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "framework/byte_limits.hpp"
#include "framework/gtk/ipc_channel.hpp"
#include "framework/linux/glib_ptr.hpp"

namespace {

namespace glib = fw::glib;

constexpr std::string_view kKey =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr std::size_t kBound = fw::limits::kMaxArgumentBytes;

// A posted message whose arguments are {"b":"<filler>"} of exactly `length` UTF-16 units, built
// by the script engine itself (the filler stays a rope until someone reads it).
glib::Object<JSCValue> message(JSCContext* js, std::string_view key, std::size_t length,
                               const char* filler = "x") {
  const std::string source = "({key: '" + std::string(key) +
                             "', cmd: 'http.request', args: " + "'{\"b\":\"' + '" + filler +
                             "'.repeat(" + std::to_string(length - 8) + ") + '\"}'})";
  return glib::Object<JSCValue>(jsc_context_evaluate(js, source.c_str(), -1));
}

// The process's peak resident memory since it was last reset, in bytes.
std::size_t peak_resident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

const std::string kTooLarge =
    "http.request: the arguments are larger than the 96 MiB a command may carry; nothing was sent";

TEST(ipc_argument_size, arguments_past_the_bound_are_refused_naming_the_command) {
  ASSERT_EQ(kBound, 96 * fw::limits::kMiB) << "the refusal text below names the bound";
  glib::Object<JSCContext> js(jsc_context_new());
  struct Case {
    const char* what;
    std::string_view key;
    std::size_t units;
    const char* filler;
    std::string refusal;  // empty: accepted
  };
  const Case cases[] = {
      {"exactly the bound", kKey, kBound, "x", ""},
      {"one byte over", kKey, kBound + 1, "x", kTooLarge},
      // Fewer units than the bound, more bytes once in UTF-8: refused by the bytes.
      {"two-byte characters", kKey, kBound / 2 + 8, "\\u00e9", kTooLarge},
      // A page without the key learns nothing, not even that its text was too large.
      {"over, without the key", std::string_view(kKey).substr(1), kBound + 1, "x",
       "IPC message with an invalid key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto value = message(js.get(), c.key, c.units, c.filler);
    ASSERT_TRUE(value && jsc_value_is_object(value.get()));
    auto read = fw::gtk::read_message(value.get(), kKey);
    if (c.refusal.empty()) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->cmd, "http.request");
      EXPECT_EQ(read->args_json.size(), kBound);
      EXPECT_TRUE(read->args_json.starts_with(R"({"b":"xxx)"));
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.refusal);
    }
  }
}

// A 300 MiB argument is refused without a copy of it: reading the message costs next to nothing
// (a copy would cost at least its 300 MiB).
TEST(ipc_argument_size, a_300_mib_argument_is_refused_before_it_is_copied) {
  glib::Object<JSCContext> js(jsc_context_new());
  auto value = message(js.get(), kKey, 300 * fw::limits::kMiB);
  ASSERT_TRUE(value && jsc_value_is_object(value.get()));
  reset_peak_resident();
  const std::size_t before = peak_resident();
  auto read = fw::gtk::read_message(value.get(), kKey);
  const std::size_t grown = peak_resident() - before;
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), kTooLarge);
  EXPECT_LT(grown, 16 * fw::limits::kMiB);
}

}  // namespace
