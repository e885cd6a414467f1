// The size bound on a command's argument text, as the GTK channel reads a posted message: a text
// past the bound is refused from its script length, before any of it is copied or parsed, with a
// text that names the command; one at the bound passes whole. A text whose units are within the
// bound but whose UTF-8 is not is refused without a copy of it too, and so are a key of the wrong
// length and a command name longer than every command.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <cstdio>
#include <expected>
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
    std::string refusal;       // empty: accepted
    const char* text = "xxx";  // how the accepted text begins
  };
  const Case cases[] = {
      {"exactly the bound", kKey, kBound, "x", ""},
      {"one byte over", kKey, kBound + 1, "x", kTooLarge},
      // Fewer units than the bound, more bytes once in UTF-8: refused by the bytes.
      {"two-byte characters", kKey, kBound / 2 + 8, "\\u00e9", kTooLarge},
      {"two-byte characters, exactly the bound", kKey, (kBound - 8) / 2 + 8, "\\u00e9", "",
       "\xc3\xa9\xc3\xa9"},
      {"three-byte characters", kKey, kBound / 3 + 8, "\\u20ac", kTooLarge},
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
      EXPECT_TRUE(read->args_json.starts_with(std::string(R"({"b":")") + c.text));
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.refusal);
    }
  }
}

// What reading one message grows the process by at its peak, and the reading's answer.
struct Measured {
  std::expected<fw::IpcMessage, std::string> read;
  std::size_t grown = 0;
};
Measured measure_read(JSCValue* value) {
  reset_peak_resident();
  const std::size_t before = peak_resident();
  auto read = fw::gtk::read_message(value, kKey);
  // The kernel's count is approximate by a few pages: a peak read as a little below the start is
  // no growth.
  const std::size_t after = peak_resident();
  return {std::move(read), after > before ? after - before : 0};
}

// Reading `value` is refused with `refusal`, having grown the process by next to nothing: the
// refused text was never copied (a copy would cost at least its size).
void expect_refused_uncopied(JSCValue* value, const std::string& refusal) {
  auto m = measure_read(value);
  ASSERT_FALSE(m.read);
  EXPECT_EQ(m.read.error(), refusal);
  EXPECT_LT(m.grown, 16 * fw::limits::kMiB);
}

// A 300 MiB argument is refused without a copy of it: reading the message costs next to nothing
// (a copy would cost at least its 300 MiB).
TEST(ipc_argument_size, a_300_mib_argument_is_refused_before_it_is_copied) {
  glib::Object<JSCContext> js(jsc_context_new());
  auto value = message(js.get(), kKey, 300 * fw::limits::kMiB);
  ASSERT_TRUE(value && jsc_value_is_object(value.get()));
  expect_refused_uncopied(value.get(), kTooLarge);
}

// A 300 MiB key or command name is refused without a copy of it: the key only by its length, with
// the text any wrong key gets; the name by being longer than every command (a copy would cost at
// least its 300 MiB).
TEST(ipc_argument_size, a_300_mib_key_or_command_name_is_refused_before_it_is_copied) {
  glib::Object<JSCContext> js(jsc_context_new());
  const std::string huge = ".repeat(" + std::to_string(300 * fw::limits::kMiB) + ")";
  const std::string key = "'" + std::string(kKey) + "'";
  struct Case {
    const char* what;
    std::string key, cmd;  // script expressions
    std::string refusal;
  };
  const Case cases[] = {
      {"a 300 MiB key", "'k'" + huge, "'http.request'", "IPC message with an invalid key"},
      {"a 300 MiB key that begins with the key", key + " + 'k'" + huge, "'http.request'",
       "IPC message with an invalid key"},
      {"a 300 MiB command name", key, "'c'" + huge,
       "IPC message with a command name longer than any command"},
      {"a 300 MiB command name that begins with a command", key, "'http.request' + 'c'" + huge,
       "IPC message with a command name longer than any command"},
      // A page without the key learns nothing of its command name.
      {"a 300 MiB command name without the key", "'wrong'", "'c'" + huge,
       "IPC message with an invalid key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = "({key: " + c.key + ", cmd: " + c.cmd + ", args: '{}'})";
    glib::Object<JSCValue> value(jsc_context_evaluate(js.get(), source.c_str(), -1));
    ASSERT_TRUE(value && jsc_value_is_object(value.get()));
    expect_refused_uncopied(value.get(), c.refusal);
  }
}

// A command name is copied only up to the longest a command may have; one unit longer is refused
// unread.
TEST(ipc_argument_size, command_names_past_the_bound_are_refused_unread) {
  glib::Object<JSCContext> js(jsc_context_new());
  const std::size_t longest = fw::limits::kMaxCommandNameBytes;
  for (std::size_t length : {longest, longest + 1}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'c');
    const std::string source =
        "({key: '" + std::string(kKey) + "', cmd: '" + name + "', args: '{}'})";
    glib::Object<JSCValue> value(jsc_context_evaluate(js.get(), source.c_str(), -1));
    auto read = fw::gtk::read_message(value.get(), kKey);
    if (length <= longest) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->cmd, name);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), "IPC message with a command name longer than any command");
    }
  }
}

// An argument text of fewer units than the bound whose UTF-8 takes three times the bound is
// refused without a copy of it (the script string itself is already whole, as a posted message's
// is: only what reading it adds counts).
TEST(ipc_argument_size,
     a_text_of_multi_byte_characters_past_the_bound_is_refused_before_it_is_copied) {
  glib::Object<JSCContext> js(jsc_context_new());
  const std::string source = "(() => { const args = '{\"b\":\"' + '\\u20ac'.repeat(" +
                             std::to_string(kBound - 8) +
                             ") + '\"}'; args.indexOf('z'); return {key: '" + std::string(kKey) +
                             "', cmd: 'http.request', args}; })()";
  glib::Object<JSCValue> value(jsc_context_evaluate(js.get(), source.c_str(), -1));
  ASSERT_TRUE(value && jsc_value_is_object(value.get()));
  expect_refused_uncopied(value.get(), kTooLarge);
}

// Characters outside the basic plane take two units and four bytes: a text measured in slices
// counts each pair once, whole, wherever the slices end, so a text just within the bound passes
// intact and one group more is refused.
TEST(ipc_argument_size, pairs_of_surrogates_are_measured_whole) {
  glib::Object<JSCContext> js(jsc_context_new());
  const std::string group = "a\xF0\x9F\x98\x80";  // "a" and U+1F600: three units, five bytes
  const std::size_t fits = (kBound - 8) / 5;
  for (std::size_t groups : {fits, fits + 1}) {
    SCOPED_TRACE(groups);
    const std::string source = "({key: '" + std::string(kKey) +
                               "', cmd: 'http.request', args: '{\"b\":\"' + "
                               "'a\\ud83d\\ude00'.repeat(" +
                               std::to_string(groups) + ") + '\"}'})";
    glib::Object<JSCValue> value(jsc_context_evaluate(js.get(), source.c_str(), -1));
    auto read = fw::gtk::read_message(value.get(), kKey);
    if (8 + groups * 5 > kBound) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), kTooLarge);
      continue;
    }
    ASSERT_TRUE(read) << read.error();
    const std::string& text = read->args_json;
    ASSERT_EQ(text.size(), 8 + groups * 5);
    bool intact = true;
    for (std::size_t at = 6; at + 2 < text.size() && intact; at += 5)
      intact = text.compare(at, 5, group) == 0;
    EXPECT_TRUE(intact) << "a pair was split";
  }
}

}  // namespace
