// Minisign verification against signatures and keys made by the real `minisign` tool.
#include "framework/minisign.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <string>
#include <vector>

#include "support/https_test_server.hpp"
#include "veltora/build_config.hpp"

namespace {

using ::testing::HasSubstr;
using testsupport::MinisignKey;
using testsupport::TempDir;
namespace minisign = fw::minisign;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Splits on '\n' and drops it. Blank lines inside the text are kept, while a final newline adds no
// empty line at the end: "a\n\nb\n" gives "a", "", "b". A last line without a newline is still
// returned.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Puts `eol` after the last line too, so text that ends in a newline comes back unchanged from
// lines_of followed by join, and an edited signature differs just where it was edited.
std::string join(const std::vector<std::string>& lines, std::string_view eol = "\n") {
  std::string out;
  for (const auto& l : lines) out += l + std::string(eol);
  return out;
}

std::string decode(const std::string& b64) {
  // Four base64 characters carry at most three bytes, so a buffer as long as the input is large
  // enough; resize then cuts it to the decoded length.
  std::string out(b64.size(), '\0');
  size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(),
                    b64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(len);
  return out;
}

// The keys and the artifact are made once for the suite and shared, so tests must not change them.
// Signatures are made over artifact.bin, which holds kData, so a test verifies against
// bytes_of(kData) to get a match.
class minisign_verify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory comes first because both keys and the artifact are created under its path;
    // teardown deletes it last for the same reason.
    dir_ = new TempDir();
    key_ = new MinisignKey(testsupport::make_minisign_key(dir_->path(), "release"));
    other_ = new MinisignKey(testsupport::make_minisign_key(dir_->path(), "other"));
    testsupport::write_file(*dir_ / "artifact.bin", kData);
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
    delete dir_;
  }

  static minisign::PublicKey public_key(const MinisignKey& k) {
    auto parsed = minisign::parse_public_key_file(testsupport::read_file(k.public_file));
    // The ASSERT macros return without a value, so they don't compile in a function that returns a
    // key; EXPECT_TRUE is used instead.
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
    return *parsed;
  }
  static std::string sign(const MinisignKey& k, bool legacy = false) {
    // The last argument becomes the trusted comment, which the first test compares word for word,
    // so the two strings must change together.
    return testsupport::minisign_sign(k, *dir_ / "artifact.bin", legacy, "release 0.3.32");
  }

  static constexpr std::string_view kData = "the new program\x7f\x00\x01 with bytes";
  static inline TempDir* dir_ = nullptr;
  static inline MinisignKey* key_ = nullptr;
  static inline MinisignKey* other_ = nullptr;
};

TEST_F(minisign_verify, accepts_prehashed_and_pure_signatures) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed (pure)" : "ED (prehashed)");
    const std::string sig = sign(*key_, legacy);
    auto parsed = minisign::parse_signature(sig);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->algorithm,
              legacy ? minisign::Algorithm::kPure : minisign::Algorithm::kPrehashed);
    EXPECT_EQ(parsed->trusted_comment, "release 0.3.32");
    auto ok = minisign::verify(public_key(*key_), sig, bytes_of(kData));
    EXPECT_TRUE(ok.has_value()) << ok.error();
  }
}

TEST_F(minisign_verify, accepts_crlf_line_ends_and_trailing_blank_lines) {
  auto lines = lines_of(sign(*key_));
  EXPECT_TRUE(minisign::verify(public_key(*key_), join(lines, "\r\n"), bytes_of(kData)));
  // join already ends the last line, so the added newlines form two empty lines. Empty lines after
  // the signature are accepted, whereas the refusal test shows that text there is not.
  EXPECT_TRUE(minisign::verify(public_key(*key_), join(lines) + "\n\n", bytes_of(kData)));
}

TEST_F(minisign_verify, refuses_what_was_not_signed_by_the_key) {
  const std::string good = sign(*key_);
  // Edits one line of a fresh copy of `good`, so cases don't affect one another. Index 0 is the
  // untrusted comment, 1 the signature, 2 the trusted comment and 3 the global signature.
  auto edit_line = [&](std::size_t index, std::function<std::string(std::string)> edit) {
    auto lines = lines_of(good);
    lines[index] = edit(lines[index]);
    return join(lines);
  };
  // The other key's signature, relabelled with the trusted key's id.
  auto relabelled = [&] {
    auto lines = lines_of(sign(*other_));
    std::string raw = decode(lines[1]);
    std::string own = decode(key_->key_line);
    // Both the signature and the key line decode to a two-byte algorithm tag followed by an
    // eight-byte key id, hence the same offsets. With the id swapped the key id check passes, and
    // the refusal has to come from the signature itself.
    raw.replace(2, 8, own.substr(2, 8));
    lines[1] = testsupport::base64(raw);
    return join(lines);
  }();
  std::string other_data(kData);
  // Flips the lowest bit of the space after "the", turning 0x20 into 0x21, so the length stays the
  // same and one bit differs.
  other_data[3] ^= 1;

  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    const char* expected;
  };
  // The expected text ties a case to the check that should refuse it. Changing the trusted comment
  // or the global signature gives the same error, because the global signature covers the trusted
  // comment. The 40-character line is still valid base64 but decodes to 30 bytes, too few for a
  // signature.
  const std::vector<Case> cases = {
      {"tampered data", good, other_data, "does not match"},
      {"another key", sign(*other_), std::string(kData), "another key"},
      {"another key under the trusted key id", relabelled, std::string(kData), "does not match"},
      {"tampered trusted comment",
       edit_line(2, [](std::string) { return std::string("trusted comment: release 9.9.9"); }),
       std::string(kData), "trusted comment"},
      {"tampered global signature",
       edit_line(3,
                 [](std::string l) {
                   // Swaps in another base64 letter whatever was there, so the line always changes
                   // yet still decodes.
                   l[5] = l[5] == 'A' ? 'B' : 'A';
                   return l;
                 }),
       std::string(kData), "trusted comment"},
      {"unknown algorithm",
       edit_line(1,
                 [](std::string l) {
                   std::string raw = decode(l);
                   // sign defaults to the prehashed form, so the tag "ED" becomes "EX" while the
                   // length and key id stay valid.
                   raw[1] = 'X';
                   return testsupport::base64(raw);
                 }),
       std::string(kData), "algorithm"},
      {"signature line not base64", edit_line(1, [](std::string l) { return l + "!"; }),
       std::string(kData), "malformed"},
      {"short signature line", edit_line(1, [](std::string l) { return l.substr(0, 40); }),
       std::string(kData), "malformed"},
      {"no trusted comment prefix", edit_line(2, [](std::string l) { return l.substr(9); }),
       std::string(kData), "trusted comment"},
      {"no untrusted comment prefix", edit_line(0, [](std::string) { return std::string("x"); }),
       std::string(kData), "untrusted comment"},
      {"three lines", join({lines_of(good)[0], lines_of(good)[1], lines_of(good)[2]}),
       std::string(kData), "four lines"},
      {"text after the signature", good + "extra\n", std::string(kData), "after"},
      {"empty", "", std::string(kData), "empty"},
      {"a public key instead", testsupport::read_file(key_->public_file), std::string(kData),
       "invalid minisign signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = minisign::verify(public_key(*key_), c.signature, bytes_of(c.data));
    // error() may be read only when there is no value, so an accepted signature must stop the test
    // here; the trace names the case.
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error(), HasSubstr("signature"));
    EXPECT_THAT(r.error(), HasSubstr(c.expected));
  }
}

TEST_F(minisign_verify, another_key_names_both_key_ids) {
  auto r = minisign::verify(public_key(*key_), sign(*other_), bytes_of(kData));
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), HasSubstr(other_->key_id));
  EXPECT_THAT(r.error(), HasSubstr(key_->key_id));
}

TEST_F(minisign_verify, settings_form_of_a_key_matches_the_key_file) {
  // The 114-byte form the settings carry, and the plain 113-byte file minisign writes.
  EXPECT_EQ(key_->settings_value().size(), 152u);
  // The file minisign writes is shorter when the key id starts with zero digits.
  for (const std::string& encoded :
       {key_->settings_value(), testsupport::base64(testsupport::read_file(key_->public_file))}) {
    auto key = minisign::parse_encoded_public_key(encoded);
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(minisign::key_id_hex(key->key_id), key_->key_id);
    EXPECT_TRUE(minisign::verify(*key, sign(*key_), bytes_of(kData)));
  }
  EXPECT_NE(key_->settings_value().back(), '=');
}

TEST(minisign_public_key, shipped_key_parses_and_names_its_id) {
  auto key = minisign::parse_encoded_public_key(veltora::build::kUpdaterPubkey);
  ASSERT_TRUE(key.has_value()) << key.error();
  // The file's comment line names the same id as the key bytes.
  std::string file = decode(std::string(veltora::build::kUpdaterPubkey));
  // Cutting at the first newline keeps the search to the comment line, leaving out the key line
  // below it.
  EXPECT_THAT(file.substr(0, file.find('\n')), HasSubstr(minisign::key_id_hex(key->key_id)));
}

TEST(minisign_public_key, refuses_malformed_keys) {
  // The tag and 40 filler bytes make the 42 bytes of a key line: 2 for the tag, 8 for the key id
  // and 32 for the key. The short key below has 2 + 30 = 32.
  const std::string ed_key = testsupport::base64(std::string("Ed") + std::string(40, '\x11'));
  const std::string wrong_tag = testsupport::base64(std::string("XX") + std::string(40, '\x11'));
  const std::string short_key = testsupport::base64(std::string("Ed") + std::string(30, '\x11'));
  struct Case {
    const char* name;
    std::string encoded;
    const char* expected;
  };
  // The encoded form is base64 around a whole key file whose second line is base64 again, so both
  // layers are broken in turn: "not base64!" fails at the outer one, "%%%%" at the inner one.
  const std::vector<Case> cases = {
      {"not base64", "not base64!", "base64"},
      {"empty", "", "base64"},
      {"one line", testsupport::base64(ed_key + "\n"), "untrusted comment"},
      {"no comment prefix", testsupport::base64("comment\n" + ed_key + "\n"), "untrusted comment"},
      {"not an Ed25519 key", testsupport::base64("untrusted comment: k\n" + wrong_tag + "\n"),
       "Ed25519"},
      {"short key", testsupport::base64("untrusted comment: k\n" + short_key + "\n"), "42-byte"},
      {"key line not base64", testsupport::base64("untrusted comment: k\n%%%%\n"), "base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = minisign::parse_encoded_public_key(c.encoded);
    ASSERT_FALSE(key.has_value());
    EXPECT_THAT(key.error(), HasSubstr("public key"));
    EXPECT_THAT(key.error(), HasSubstr(c.expected));
  }
  // The same wrapper with a well-formed key line is accepted, which shows that the refusals above
  // come from the part each case changed.
  EXPECT_TRUE(minisign::parse_encoded_public_key(
      testsupport::base64("untrusted comment: k\n" + ed_key + "\n")));
}

}  // namespace
