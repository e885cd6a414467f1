#include "framework/assets.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/brotli_stored.hpp"

namespace {

using testsupport::brotli_stored;

// Real libbrotlienc output (quality 11).
// "export const greet = (name) => `Hello, ${name}!`;\n..." (107 bytes)
constexpr unsigned char kRealScript[] = {
    0x1b, 0x6a, 0x00, 0x48, 0xc5, 0xf2, 0xd6, 0x95, 0x74, 0x36, 0x81, 0xaa, 0xda, 0x4b,
    0xf9, 0xcd, 0x6e, 0x92, 0xb7, 0xa1, 0x19, 0xd8, 0x80, 0x03, 0xa7, 0x68, 0x1b, 0x6d,
    0xde, 0x6c, 0xd3, 0x61, 0x03, 0x8e, 0x22, 0x99, 0xdf, 0x26, 0x5a, 0x66, 0xc5, 0x70,
    0xa0, 0x2f, 0x3b, 0x17, 0x63, 0x93, 0x17, 0x82, 0x68, 0x6d, 0x32, 0x41, 0x2a, 0xf4,
    0x71, 0xd5, 0xe1, 0x69, 0xfe, 0x5e, 0x8b, 0x63, 0xd4, 0x32, 0x42, 0x45, 0xda,
};
// Must equal the decoded kRealScript byte for byte, final newline included: its 107 bytes also
// serve as the recorded size in RecordedSizeIsChecked.
constexpr std::string_view kRealScriptText =
    "export const greet = (name) => `Hello, ${name}!`;\n"
    "export const greet2 = (name) => `Hello again, ${name}!`;\n";
// 300,000 times 'a': far more than the decoder's first output guess.
constexpr unsigned char kManyA[] = {0x5b, 0xdf, 0x93, 0x84, 0x5f, 0x22, 0x2c,
                                    0x1e, 0x0b, 0x04, 0x32, 0x17, 0x09, 0x00};

const std::string kPage =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"UTF-8\"></head>"
    "<body><div id=\"root\"></div></body></html>\n";
const std::string kStyle = "body{margin:0}\n";
// Both lengths are explicit because the literals hold zero bytes, at which a plain conversion
// would stop. The second length, 10, is 4 escaped bytes, 5 for " font" and the literal's own
// terminating zero, so the font is 8 + 10 = 18 bytes long.
const std::string kFont = std::string("wOF2\0\1\0\0", 8) + std::string("\x00\xff\x10\x80 font", 10);
const std::string kOddName = "odd name\n";
// Must stay free of HTML tags: HtmlAndIndexFallbacks needs a body without a signature, so that
// text/html can come only from the .html extension.
const std::string kAbout = "About page, plain text without a tag\n";
const std::string kDocsIndex = "<html><body>docs</body></html>";
const std::string kData = "{\"a\":1}";

// Owns the fixture streams and the table that points into them.
struct Fixture {
  std::vector<std::vector<unsigned char>> streams;
  std::vector<std::string> keys;
  // The table sees changes made here after build(), which RecordedSizeIsChecked uses to set a size
  // by hand.
  std::vector<fw::EmbeddedFile> files;
  fw::EmbeddedFileTable table;

  void add(std::string key, std::vector<unsigned char> stream) {
    keys.push_back(std::move(key));
    streams.push_back(std::move(stream));
  }
  // Wraps the text in a brotli stream, so plain fixtures pass through the same decoder as the real
  // encoder's bytes.
  void add_text(std::string key, std::string_view text) {
    add(std::move(key), brotli_stored(text));
  }
  // Starts from an empty list on each call, so repeated calls add no duplicates, but a size set by
  // hand in files is lost. The table is set after the loop because push_back may move the entries
  // while the list grows. Call it again after a later add.
  const fw::EmbeddedFileTable& build() {
    files.clear();
    for (std::size_t i = 0; i < keys.size(); ++i) files.push_back({keys[i], streams[i]});
    table = {files, {}};
    return table;
  }
};

// Returns the fixture before build() has run, so no table points into the local object as it is
// handed over. Without the page, the last fallback has nothing to answer with.
Fixture standard_fixture(bool with_page = true) {
  Fixture f;
  if (with_page) f.add_text("/index.html", kPage);
  f.add("/assets/app.js", {std::begin(kRealScript), std::end(kRealScript)});
  f.add_text("/assets/index.css", kStyle);
  f.add_text("/assets/inter-latin.woff2", kFont);
  // The key holds U+FFFD as its three UTF-8 bytes. The literal is split because a hex escape takes
  // in as many hex digits as follow, so "\xBDb" would be read as one escape.
  f.add_text(
      "/a\xEF\xBF\xBD"
      "b.txt",
      kOddName);
  f.add_text("/about.html", kAbout);
  f.add_text("/docs/index.html", kDocsIndex);
  f.add_text("/data.json", kData);
  f.add("/big.txt", {std::begin(kManyA), std::end(kManyA)});
  return f;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. On an error it
// records the message and returns an empty response, so the caller's own checks can go on without
// touching a missing value.
fw::AssetResponse serve_ok(const fw::EmbeddedFileTable& table, std::string_view url) {
  auto r = fw::serve_embedded(table, url);
  EXPECT_TRUE(r.has_value()) << url << ": " << (r ? "" : r.error());
  return r.value_or(fw::AssetResponse{});
}

TEST(assets, BareOriginServesThePage) {
  auto f = standard_fixture();
  for (auto url : {"app://localhost", "app://localhost/", ""}) {
    auto r = serve_ok(f.build(), url);
    EXPECT_EQ(r.served_key, "/index.html") << url;
    EXPECT_EQ(r.content_type, "text/html") << url;
    EXPECT_EQ(r.body, kPage) << url;
  }
}

TEST(assets, QueryAndFragmentAreCut) {
  auto f = standard_fixture();
  // The URL ends at whichever mark comes first: in "app.js#x?y" the "?" is already part of the
  // fragment. The origin may also be absent, or be followed by a mark with no slash between.
  for (auto url : {"app://localhost/index.html?x#y", "/index.html?x#y", "app://localhost/?a=1",
                   "app://localhost#frag", "app://localhost/assets/app.js#x?y"}) {
    auto r = serve_ok(f.build(), url);
    // A loose check shared by all the URLs; the lines after the loop pin the exact file for one
    // URL of each kind.
    EXPECT_TRUE(r.served_key == "/index.html" || r.served_key == "/assets/app.js") << url;
  }
  auto r = serve_ok(f.build(), "app://localhost/index.html?x#y");
  EXPECT_EQ(r.served_key, "/index.html");
  EXPECT_EQ(r.content_type, "text/html");
  EXPECT_EQ(serve_ok(f.build(), "app://localhost/assets/app.js#x?y").served_key, "/assets/app.js");
}

TEST(assets, UnknownRouteServesThePage) {
  auto f = standard_fixture();
  auto r = serve_ok(f.build(), "app://localhost/tasks/today");
  EXPECT_EQ(r.served_key, "/index.html");
  EXPECT_EQ(r.content_type, "text/html");
  EXPECT_EQ(r.body, kPage);
}

TEST(assets, FolderWithTrailingSlashServesThePage) {
  auto f = standard_fixture();
  // The fixture has files below /assets/ but neither /assets.html nor /assets/index.html, so the
  // key "/assets" ends at the page.
  EXPECT_EQ(fw::asset_key_for_url("app://localhost/assets/"), "/assets");
  auto r = serve_ok(f.build(), "app://localhost/assets/");
  EXPECT_EQ(r.served_key, "/index.html");
  EXPECT_EQ(r.content_type, "text/html");
  // Only one slash is removed.
  EXPECT_EQ(fw::asset_key_for_url("app://localhost/assets//"), "/assets/");
}

TEST(assets, PercentEscapedLetterNamesTheFile) {
  auto f = standard_fixture();
  // %61 is "a" and %63 is "c", so the lookup has to use the decoded name; the raw one would end at
  // the page.
  auto r = serve_ok(f.build(), "app://localhost/assets/%61pp.js");
  EXPECT_EQ(r.served_key, "/assets/app.js");
  EXPECT_EQ(r.content_type, "text/javascript");
  EXPECT_EQ(r.body, kRealScriptText);
  EXPECT_EQ(serve_ok(f.build(), "app://localhost/assets/index.%63ss").content_type, "text/css");
}

TEST(assets, KeysAreCaseSensitiveAndCapitalsFallBackToThePage) {
  auto f = standard_fixture();
  auto r = serve_ok(f.build(), "app://localhost/INDEX.HTML");
  EXPECT_EQ(r.served_key, "/index.html");
  EXPECT_EQ(r.content_type, "text/html");
  // This tells a fallback from a lookup that ignores case: the latter would have served
  // /assets/app.js.
  EXPECT_EQ(serve_ok(f.build(), "app://localhost/ASSETS/APP.JS").served_key, "/index.html");
}

TEST(assets, FontHasFontTypeAndExactBytes) {
  auto f = standard_fixture();
  auto r = serve_ok(f.build(), "app://localhost/assets/inter-latin.woff2");
  EXPECT_EQ(r.served_key, "/assets/inter-latin.woff2");
  EXPECT_EQ(r.content_type, "application/font-woff");
  EXPECT_EQ(r.body, kFont);
  EXPECT_EQ(r.body.size(), 18u);
}

TEST(assets, InvalidUtf8EscapeBecomesReplacementCharacter) {
  auto f = standard_fixture();
  // 0xFF can't occur in UTF-8, so it turns into U+FFFD and the key matches the oddly named file in
  // the fixture.
  EXPECT_EQ(fw::asset_key_for_url("app://localhost/a%FFb.txt"),
            "/a\xEF\xBF\xBD"
            "b.txt");
  auto r = serve_ok(f.build(), "app://localhost/a%FFb.txt");
  EXPECT_EQ(r.body, kOddName);
  EXPECT_EQ(r.content_type, "text/plain");

  EXPECT_EQ(fw::percent_decode_lossy("%C3%A9t%C3%A9"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(fw::percent_decode_lossy("%E2%82"), "\xEF\xBF\xBD");  // cut short: one U+FFFD
  EXPECT_EQ(fw::percent_decode_lossy("%E2%82x"), "\xEF\xBF\xBDx");
  // The count follows how far a sequence is valid. E2 82 is a proper start of a three-byte
  // character and counts once, but A0 may not follow ED, so ED, A0 and 80 are replaced one by one.
  EXPECT_EQ(fw::percent_decode_lossy("%ED%A0%80"),  // a surrogate: three
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // Decoded loosely, C0 AF would give "/", so an escape could bring in a slash in disguise.
  EXPECT_EQ(fw::percent_decode_lossy("%C0%AF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
  EXPECT_EQ(fw::percent_decode_lossy("%F0%9F%98%80"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(fw::percent_decode_lossy("100%"), "100%");
  // An escape without two hex digits stays as written, and below, "+" stays a plus: form encoding
  // does not apply to paths.
  EXPECT_EQ(fw::percent_decode_lossy("%zz%4"), "%zz%4");
  EXPECT_EQ(fw::percent_decode_lossy("a+b%20c"), "a+b c");
}

TEST(assets, EscapedSlashesAreDecodedAfterTheTrailingSlashIsRemoved) {
  // The URL ends in "F", not in a slash, when the trailing slash is looked for; the slash that
  // decoding yields therefore stays in the key.
  EXPECT_EQ(fw::asset_key_for_url("app://localhost/assets%2F"), "/assets/");
  EXPECT_EQ(fw::asset_key_for_url("app://localhost/%2Findex.html"), "//index.html");
  // "//" loses one slash, and the remaining "/" its leading slash: the key is "/", which only
  // the last fallback answers.
  EXPECT_EQ(fw::asset_key_for_url("app://localhost//"), "/");
  auto f = standard_fixture();
  EXPECT_EQ(serve_ok(f.build(), "app://localhost//").served_key, "/index.html");
}

TEST(assets, HtmlAndIndexFallbacks) {
  auto f = standard_fixture();
  auto about = serve_ok(f.build(), "app://localhost/about");
  EXPECT_EQ(about.served_key, "/about.html");
  EXPECT_EQ(about.content_type, "text/html");  // no signature: the answering file's extension
  // The key is "/docs" once the slash is gone, and "/docs/index.html" answers for it. served_key
  // names the file that answered, not the one asked for.
  auto docs = serve_ok(f.build(), "app://localhost/docs/");
  EXPECT_EQ(docs.served_key, "/docs/index.html");
  EXPECT_EQ(docs.content_type, "text/html");
  EXPECT_EQ(serve_ok(f.build(), "app://localhost/data.json").content_type, "application/json");
}

TEST(assets, LargeOutputFromRealEncoder) {
  auto f = standard_fixture();
  auto r = serve_ok(f.build(), "app://localhost/big.txt");
  EXPECT_EQ(r.body, std::string(300000, 'a'));
  EXPECT_EQ(r.content_type, "text/plain");
}

TEST(assets, StoredBlocksSpanSeveralMetaBlocks) {
  std::string big;
  // 7919 is odd, so the low byte runs through all 256 values before repeating: 0, 239, 222 and so
  // on. The largest product, 199999 * 7919 = 1583792081, still fits a 32-bit int.
  for (int i = 0; i < 200000; ++i) big.push_back(static_cast<char>((i * 7919) & 0xFF));
  auto stream = brotli_stored(big);
  auto out = fw::brotli_decompress(stream);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, big);
  // A valid stream of no content decodes to an empty result, unlike a stream of zero bytes, which
  // CorruptOrTruncatedStreamFails expects to be refused.
  auto empty = fw::brotli_decompress(brotli_stored(""));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(assets, RecordedSizeIsChecked) {
  const std::span<const unsigned char> script(kRealScript);
  auto exact = fw::brotli_decompress(script, kRealScriptText.size());
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(*exact, kRealScriptText);
  // The size must match exactly: with 107 bytes of text, both 106 and 108 are errors, not a cut or
  // a padded result.
  EXPECT_FALSE(fw::brotli_decompress(script, kRealScriptText.size() - 1));
  EXPECT_FALSE(fw::brotli_decompress(script, kRealScriptText.size() + 1));
  auto many = fw::brotli_decompress(std::span<const unsigned char>(kManyA), 300000);
  ASSERT_TRUE(many) << many.error();
  EXPECT_EQ(many->size(), 300000u);
  const auto stored = brotli_stored(kPage);
  auto page = fw::brotli_decompress(stored, kPage.size());
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(*page, kPage);

  // Through the table: a wrong recorded size fails the request instead of serving a guess.
  Fixture f;
  f.add_text("/index.html", kPage);
  f.build();
  // Set after build() and served through f.table, since another build() would throw the size away.
  f.files[0].size = kPage.size();
  EXPECT_EQ(serve_ok(f.table, "app://localhost/").body, kPage);
  f.files[0].size = kPage.size() + 7;
  EXPECT_FALSE(fw::serve_embedded(f.table, "app://localhost/"));
}

TEST(assets, TableWithoutPageFails) {
  auto f = standard_fixture(/*with_page=*/false);
  for (auto url : {"app://localhost", "app://localhost/tasks", "app://localhost/INDEX.HTML"}) {
    auto r = fw::serve_embedded(f.build(), url);
    ASSERT_FALSE(r.has_value()) << url;
    // The error names the page, the last file tried, even when the URL asked for another path.
    EXPECT_NE(r.error().find("/index.html"), std::string::npos) << r.error();
  }
  // Files that exist are still served.
  EXPECT_EQ(serve_ok(f.build(), "app://localhost/assets/app.js").served_key, "/assets/app.js");
  fw::EmbeddedFileTable empty{};
  EXPECT_FALSE(fw::serve_embedded(empty, "app://localhost").has_value());
}

TEST(assets, CorruptOrTruncatedStreamFails) {
  std::vector<unsigned char> truncated(std::begin(kRealScript), std::end(kRealScript) - 10);
  std::vector<unsigned char> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13, 0x37};
  std::vector<unsigned char> trailing(std::begin(kRealScript), std::end(kRealScript));
  trailing.push_back(0x42);
  // The third stream is complete but has one byte too many, so success needs the input to end with
  // the stream. The fourth has no bytes at all.
  for (const auto& stream : {truncated, garbage, trailing, std::vector<unsigned char>{}}) {
    Fixture f;
    f.add("/index.html", stream);
    auto r = fw::serve_embedded(f.build(), "app://localhost/");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("/index.html"), std::string::npos) << r.error();
  }
}

TEST(assets, ContentTypes) {
  EXPECT_EQ(fw::sniff_content_type("wOFFxxxx"), "application/font-woff");
  EXPECT_EQ(fw::sniff_content_type("  \n<!DOCTYPE html>"), "text/html");
  EXPECT_EQ(fw::sniff_content_type("<html lang=en>"), "text/html");
  // The tag name has to end after "html", as it does with the space above. An empty result means
  // no signature was found and leaves the choice to the path.
  EXPECT_EQ(fw::sniff_content_type("<htmlx>"), "");
  EXPECT_EQ(fw::sniff_content_type("\x89PNG\r\n\x1a\n...."), "image/png");
  EXPECT_EQ(fw::sniff_content_type("export const a = 1;"), "");
  EXPECT_EQ(fw::sniff_content_type(""), "");
  EXPECT_EQ(fw::content_type_for_path("/assets/index-x.js"), "text/javascript");
  EXPECT_EQ(fw::content_type_for_path("/assets/index-x.css"), "text/css");
  EXPECT_EQ(fw::content_type_for_path("/icon.svg"), "image/svg+xml");
  // Extensions ignore case, although lookup keys do not.
  EXPECT_EQ(fw::content_type_for_path("/a.PNG"), "image/png");
  EXPECT_EQ(fw::content_type_for_path("/favicon.ico"), "image/vnd.microsoft.icon");
  EXPECT_EQ(fw::content_type_for_path("/f.woff2"), "application/font-woff");
  // The dot belongs to a folder, so the file has no extension and gets the same general type as an
  // unknown one.
  EXPECT_EQ(fw::content_type_for_path("/dir.d/file"), "application/octet-stream");
  EXPECT_EQ(fw::content_type_for_path("/x.unknown"), "application/octet-stream");
}

TEST(assets, ResponseHeadersNameTheLocalOriginOnly) {
  const auto headers = fw::asset_response_headers(fw::kLocalOrigin);
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].first, "Access-Control-Allow-Origin");
  EXPECT_EQ(headers[0].second, "app://localhost");
  for (const auto& [name, value] : headers) {
    EXPECT_EQ(name.find("Content-Security-Policy"), std::string::npos);
  }
}

TEST(assets, EveryResponseIsFresh) {
  auto f = standard_fixture();
  auto a = serve_ok(f.build(), "app://localhost/assets/app.js");
  // Changing one response's body must not reach the embedded data or a later response.
  a.body.assign("changed");
  EXPECT_EQ(serve_ok(f.build(), "app://localhost/assets/app.js").body, kRealScriptText);
}

}  // namespace
