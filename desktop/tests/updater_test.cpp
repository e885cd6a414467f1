// Self-update end to end against a loopback HTTPS server with a test CA: manifest check, signed
// download with progress, install into a temporary folder, the page-facing plugin commands, and
// the process restart.
#include "framework/updater.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "framework/acl.hpp"
#include "framework/app.hpp"
#include "framework/plugins/process_plugin.hpp"
#include "framework/plugins/updater_plugin.hpp"
#include "support/https_test_server.hpp"
#include "veltora/build_config.hpp"

namespace {

using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::HttpsTestServer;
using testsupport::MinisignKey;
using testsupport::TempDir;
using testsupport::TrickleServer;
namespace fs = std::filesystem;
namespace updater = fw::updater;

// Runs the updater against local servers that use a certificate authority made for the tests. A
// test publishes an artifact and a manifest, then takes the path a program would: check reads the
// manifest, download fetches the artifact and verifies its signature, and install replaces a
// target file in a temporary folder. The plugin tests take the same path through named commands,
// with a fake application whose queue the test thread empties. Certificates, servers and keys are
// shared by a suite, while the target file is new for each test. The last group covers replacing
// the running process.
constexpr std::string_view kManifestPath = "desktop/linux/latest.json";
constexpr std::string_view kArtifactPath = "downloads/veltora-tasks-0.3.32";
// What the target holds before an install. Reading it back unchanged is how the failure tests show
// that nothing was replaced.
constexpr std::string_view kOldProgram = "#!/bin/sh\necho old program\n";
// A response whose body never completes: the trickle after it is far below any stall limit.
constexpr std::string_view kTrickleHead =
    "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\nConnection: close\r\n\r\n";

std::string random_bytes(std::size_t n) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated. The bytes take
  // in zeros and line breaks, so code that treated the artifact as text would damage it.
  std::mt19937 gen(42);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

std::vector<std::string> folder_entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // The order of a directory listing is unspecified, so the names are sorted before they are
  // compared. Callers use the list to show that an install left no temporary file beside the
  // program.
  std::sort(names.begin(), names.end());
  return names;
}

// Replaces one line (0-based) of a signature file's text.
std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    // When the last line has no line break, nl is npos and the length becomes very large; substr
    // cuts it at the end of the text. The result ends every line with a break, even if the input
    // did not. An index past the last line throws from at().
    lines.push_back(text.substr(start, nl - start));
    start = nl == std::string::npos ? text.size() : nl + 1;
  }
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Runs `fn` on a thread of its own that cannot bypass file permissions, as an ordinary user
// cannot; capabilities are per thread, so the rest of the process keeps its own.
template <class Fn>
auto without_permission_override(Fn fn) -> std::optional<decltype(fn())> {
  // Stays empty when the capabilities could not be changed, so a caller can tell "could not try"
  // from a result of fn. It is written on the worker and read only after the join.
  std::optional<decltype(fn())> result;
  std::thread worker([&] {
    // Version 3 of this interface splits the capability set into two 32-bit halves, hence the
    // array of two. The 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    // Both capabilities have numbers below 32 and so sit in the first half. Without this step a
    // test run as root would write into a read-only folder, and the permission test would not see
    // the failure it expects.
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    if (::syscall(SYS_capset, &header, data) != 0) return;
    result = fn();
  });
  worker.join();
  return result;
}

// ---- shared fixture: test CA, HTTPS server, signing keys ------------------------------------

class https_fixture : public ::testing::Test {
 protected:
  // The order matters: the folder comes first because the certificates, the served files and the
  // keys are placed below it, and the server needs the CA. GoogleTest runs this once per suite,
  // and several suites use this fixture, so each one starts with new objects.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ca_ = new testsupport::TestCa(testsupport::make_test_ca(*dir_ / "tls"));
    server_ = new HttpsTestServer(*ca_, *dir_ / "www");
    key_ = new MinisignKey(testsupport::make_minisign_key(*dir_ / "keys", "release"));
    other_key_ = new MinisignKey(testsupport::make_minisign_key(*dir_ / "keys", "other"));
  }
  static void TearDownTestSuite() {
    // The server goes first because it was built from the CA and the folder, and the folder goes
    // last because the others keep their files in it.
    delete server_;
    delete other_key_;
    delete key_;
    delete ca_;
    delete dir_;
  }

  void SetUp() override {
    // The counter keeps rising across tests and suites, so no two tests in a run share a folder
    // name and the folder listings see only their own files.
    install_dir_ = *dir_ / ("install-" + std::to_string(counter_++));
    fs::create_directories(install_dir_);
    target_ = install_dir_ / "veltora-tasks";
    testsupport::write_file(target_, kOldProgram);
    fs::permissions(target_, fs::perms(0755));
  }

  // Describes a program at version 0.3.31 that trusts the release key and the test CA. Manifests
  // built by the helper below match its platform name. Tests that need something else change the
  // copy they get back.
  static updater::Config config() {
    updater::Config c;
    c.settings.endpoints = {server_->url(kManifestPath)};
    auto key = fw::minisign::parse_encoded_public_key(key_->settings_value());
    EXPECT_TRUE(key.has_value());
    c.settings.pubkey = *key;
    c.current_version = "0.3.31";
    c.target = "linux-x86_64";
    c.ca_file = ca_->ca_cert.string();
    return c;
  }

  // The artifact is written to one fixed path that the next call overwrites, so the signature is
  // returned as text. With legacy set, minisign signs the file itself; otherwise it signs a hash
  // of it. The trusted comment given here is covered by the signature too, and one of the refusal
  // cases relies on that.
  static std::string sign(const std::string& artifact, const MinisignKey& key,
                          bool legacy = false) {
    const fs::path file = *dir_ / "signing" / "artifact";
    testsupport::write_file(file, artifact);
    return testsupport::minisign_sign(key, file, legacy, "veltora-tasks 0.3.32");
  }

  // Without a url the entry points at the artifact path on the shared server. The signature goes
  // in unchecked, so a test can put in text that is no signature at all.
  static std::string manifest(std::string_view version, const std::string& signature,
                              std::optional<std::string> url = std::nullopt) {
    json m = {{"version", version},
              {"notes", "Faster sync"},
              {"pub_date", "2025-03-01T10:00:00Z"},
              {"platforms",
               {{"linux-x86_64",
                 {{"url", url.value_or(server_->url(kArtifactPath))}, {"signature", signature}}}}}};
    return m.dump(2);
  }

  // Serves `artifact` with `signature` as version 0.3.32.
  static void publish(const std::string& artifact, const std::string& signature,
                      bool with_length = true) {
    // Without a length the client cannot know the size in advance; the content length reported at
    // the start is then empty.
    server_->put(kArtifactPath, artifact, with_length);
    server_->put(kManifestPath, manifest("0.3.32", signature), true, "application/json");
  }

  static inline TempDir* dir_ = nullptr;
  static inline testsupport::TestCa* ca_ = nullptr;
  static inline HttpsTestServer* server_ = nullptr;
  static inline MinisignKey* key_ = nullptr;
  static inline MinisignKey* other_key_ = nullptr;
  static inline int counter_ = 0;
  fs::path install_dir_;
  fs::path target_;
};

// ---- versions and settings -----------------------------------------------------------------

TEST(updater_version, orders_by_semantic_version_precedence) {
  // Each is lower than the next.
  const std::vector<std::string> ascending = {"0.3.30",         "0.3.31-alpha",
                                              "0.3.31-alpha.1", "0.3.31-alpha.beta",
                                              "0.3.31-beta",    "0.3.31-beta.2",
                                              "0.3.31-beta.11", "0.3.31-rc.1",
                                              "0.3.31",         "0.3.32",
                                              "0.4.0",          "0.10.0",
                                              "1.0.0",          "18446744073709551615.0.0"};
  // Each neighbouring pair is compared both ways, so a comparison that always answered "lower"
  // would fail. The list holds the awkward steps: beta.2 before beta.11 because numeric parts
  // compare as numbers, a pre-release before its release, and 0.4.0 before 0.10.0. The last entry
  // uses the largest value that fits in 64 bits.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    SCOPED_TRACE(ascending[i] + " < " + ascending[i + 1]);
    auto a = updater::parse_version(ascending[i]);
    auto b = updater::parse_version(ascending[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_LT(updater::compare(*a, *b), 0);
    EXPECT_GT(updater::compare(*b, *a), 0);
  }
  // Build metadata and a leading "v" do not change the version.
  for (const char* same : {"0.3.31+build.7", "v0.3.31", "0.3.31+20250301"}) {
    SCOPED_TRACE(same);
    auto v = updater::parse_version(same);
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(updater::compare(*v, *updater::parse_version("0.3.31")), 0);
  }
}

TEST(updater_version, refuses_what_is_not_a_semantic_version) {
  // These mark the edges of the grammar: leading zeros in the core and in a numeric pre-release
  // part, empty parts after "-" and "+", blanks at either end, and a first number one above the
  // 64-bit maximum. A small "v" in front is accepted by the test above, but a capital one is not.
  for (const char* text :
       {"", "0.3", "0.3.31.1", "03.3.31", "0.3.x", "0.3.31-", "0.3.31-01", "0.3.31+",
        "0.3.31-be$ta", " 0.3.31", "0.3.31 ", "latest", "18446744073709551616.0.0", "V0.3.31"}) {
    SCOPED_TRACE(text);
    auto v = updater::parse_version(text);
    ASSERT_FALSE(v.has_value());
    EXPECT_THAT(v.error(), HasSubstr("not a semantic version"));
  }
}

TEST(updater_settings, reads_the_shipped_settings) {
  auto settings = updater::parse_settings(veltora::build::kPluginSettings);
  ASSERT_TRUE(settings.has_value()) << settings.error();
  // Two layers: the outer one says whether the settings could be read, the inner one whether they
  // hold an updater entry at all.
  ASSERT_TRUE(settings->has_value());
  EXPECT_THAT((*settings)->endpoints, ElementsAre(std::string(veltora::build::kUpdaterEndpoint)));
  EXPECT_TRUE(std::string(veltora::build::kUpdaterEndpoint).ends_with("desktop/linux/latest.json"));
}

TEST(updater_settings, refuses_settings_it_cannot_use) {
  // Dumped as JSON so that the key arrives quoted and escaped and can be pasted into the raw
  // settings texts below.
  const std::string key = json(std::string(veltora::build::kUpdaterPubkey)).dump();
  struct Case {
    std::string settings;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"[]", "not a JSON object"},
      {R"({"updater": []})", "must be an object"},
      {R"({"updater": {"pubkey": )" + key + "}}", "endpoints"},
      {R"({"updater": {"endpoints": [], "pubkey": )" + key + "}}", "endpoints"},
      {R"({"updater": {"endpoints": [7], "pubkey": )" + key + "}}", "not an HTTPS URL"},
      {R"({"updater": {"endpoints": ["http://downloads.example/latest.json"], "pubkey": )" + key +
           "}}",
       "not an HTTPS URL"},
      {R"({"updater": {"endpoints": ["not a url"], "pubkey": )" + key + "}}", "not an HTTPS URL"},
      {R"({"updater": {"endpoints": ["https://downloads.example/latest.json"]}})", "pubkey"},
      {R"({"updater": {"endpoints": ["https://downloads.example/latest.json"], "pubkey": "abc"}})",
       "public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    auto r = updater::parse_settings(c.settings);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error(), HasSubstr(c.expected));
  }
  // Settings without an updater entry are not an error. They parse and give an empty result, so a
  // program without updates can still start.
  auto none = updater::parse_settings(R"({"deep-link": {}})");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

// ---- check ---------------------------------------------------------------------------------

using updater_check = https_fixture;

TEST_F(updater_check, no_update_unless_the_announced_version_is_newer) {
  // The current version is 0.3.31. Build metadata does not make 0.3.31+build.9 newer, and
  // 0.3.31-rc.1 ranks below the release, so neither may be offered. The check succeeds in all
  // these cases and returns an empty result instead of an error.
  for (const char* version : {"0.3.31", "0.3.31+build.9", "0.3.30", "0.3.31-rc.1", "0.2.99"}) {
    SCOPED_TRACE(version);
    // Not newer: a missing platform entry does not matter.
    server_->put(kManifestPath, json{{"version", version}}.dump(), true, "application/json");
    auto r = updater::check(config());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(r->has_value());
  }
}

TEST_F(updater_check, reports_a_newer_version_with_its_details) {
  server_->put(kManifestPath, manifest("0.3.32", "the signature"), true, "application/json");
  auto r = updater::check(config());
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_TRUE(r->has_value());
  const auto& u = **r;
  EXPECT_EQ(u.version, "0.3.32");
  EXPECT_EQ(u.current_version, "0.3.31");
  EXPECT_EQ(u.date, "2025-03-01T10:00:00Z");
  EXPECT_EQ(u.notes, "Faster sync");
  EXPECT_EQ(u.url, server_->url(kArtifactPath));
  // The text is not a valid signature and is still passed on as it stands. The check does not
  // verify it; that happens in the download, so a version being offered says nothing yet about the
  // artifact.
  EXPECT_EQ(u.signature, "the signature");
}

TEST_F(updater_check, falls_back_to_the_next_endpoint) {
  server_->put_status("missing.json", 404);
  server_->put(kManifestPath, manifest("0.4.0-beta.1", "sig"), true, "application/json");
  auto c = config();
  // The failing address is put in front, so the good manifest is reached only if the 404 from the
  // first endpoint does not end the search.
  c.settings.endpoints.insert(c.settings.endpoints.begin(), server_->url("missing.json"));
  auto r = updater::check(c);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->version, "0.4.0-beta.1");
}

TEST_F(updater_check, manifests_this_build_cannot_use_are_endpoint_errors) {
  const std::string sig = "sig";
  struct Case {
    const char* name;
    std::string response;  // empty: a plain 200 with `body`
    std::string body;
    const char* expected;
  };
  // Each row is expected to fail for its own reason, named in the last field. The row that lacks
  // the platform announces a newer version, because for an older one the platforms are not looked
  // at. Plain HTTP is refused both as a download address and as the target of a redirect.
  const std::vector<Case> cases = {
      {"not JSON", "", "<html>not found</html>", "is not JSON"},
      {"not an object", "", "[1, 2]", "not a JSON object"},
      {"no version", "", json{{"platforms", json::object()}}.dump(), "no `version`"},
      {"unparsable version", "", manifest("next", sig), "unparsable version"},
      {"version not a text", "", json{{"version", 32}}.dump(), "no `version`"},
      {"no platforms", "", json{{"version", "0.3.32"}}.dump(), "no `platforms`"},
      {"lacks the platform", "",
       json{{"version", "0.3.32"},
            {"platforms", {{"windows-x86_64", {{"url", "https://x/y"}, {"signature", sig}}}}}}
           .dump(),
       "no entry for the platform linux-x86_64"},
      {"plain HTTP download", "", manifest("0.3.32", sig, "http://127.0.0.1/veltora-tasks"),
       "HTTPS `url`"},
      {"no signature", "", manifest("0.3.32", ""), "`signature`"},
      {"HTTP 404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "", "answered HTTP 404"},
      {"redirect to plain HTTP",
       "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:9/latest.json\r\nContent-Length: "
       "0\r\n\r\n",
       "", "redirected badly"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows with a raw response control the status line and headers; the others are served as an
    // ordinary JSON answer.
    if (c.response.empty())
      server_->put(kManifestPath, c.body, true, "application/json");
    else
      server_->put_raw(kManifestPath, c.response);
    auto r = updater::check(config());
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error(), HasSubstr("endpoint"));
    EXPECT_THAT(r.error(), HasSubstr(c.expected));
    // The server did answer, so the message must not speak of the network. The transport test
    // below expects the opposite, and the two kinds have to stay distinct in the text.
    EXPECT_THAT(r.error(), ::testing::Not(HasSubstr("network")));
  }
}

TEST_F(updater_check, transport_failures_are_network_errors) {
  server_->put(kManifestPath, manifest("0.3.32", "sig"), true, "application/json");

  // The server's certificate does not chain to the system store.
  auto untrusted = config();
  // An empty path means the system's own certificates, which do not include the test CA, so the
  // TLS handshake is refused.
  untrusted.ca_file.clear();
  auto r = updater::check(untrusted);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), HasSubstr("network"));

  // Nothing listens on the port.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding with port 0 lets the kernel choose a free port, which getsockname then reads back. The
  // socket does not listen and is closed at once, so a connection to that port is refused.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  auto closed = config();
  // The port is stored in network byte order and has to be converted before it goes into the
  // address.
  closed.settings.endpoints = {"https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) +
                               "/latest.json"};
  r = updater::check(closed);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), HasSubstr("network"));
}

// ---- download, verify, install -------------------------------------------------------------

using updater_install = https_fixture;

struct Recorded {
  // The order in which kinds of events arrived, with a run of progress events stored as one entry.
  std::vector<std::string> kinds;
  std::optional<std::uint64_t> content_length;
  std::uint64_t received = 0;
};

// The callbacks keep a reference to rec, so it must outlive the download they are passed to.
updater::DownloadEvents recording(Recorded& rec) {
  updater::DownloadEvents events;
  events.started = [&rec](std::optional<std::uint64_t> length) {
    rec.kinds.push_back("Started");
    rec.content_length = length;
  };
  events.progress = [&rec](std::uint64_t chunk) {
    // Collapsing repeats makes the list independent of how many chunks the transfer was split
    // into. Reading back() needs an earlier entry, so a progress event has to come after a started
    // one.
    if (rec.kinds.back() != "Progress") rec.kinds.push_back("Progress");
    rec.received += chunk;
  };
  events.finished = [&rec] { rec.kinds.push_back("Finished"); };
  return events;
}

TEST_F(updater_install, a_good_signature_installs_with_progress) {
  // 307207 bytes: large enough to arrive in many pieces, and not a round size, so that the last
  // piece is a short one.
  const std::string artifact = random_bytes(300 * 1024 + 7);
  struct Case {
    bool legacy;
    bool with_length;
  };
  // Covers both signature forms, and a transfer with and without a known length. The legacy form
  // is tried only with a length, since the two settings do not depend on each other.
  for (Case c : {Case{false, true}, Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(std::string(c.legacy ? "Ed" : "ED") + (c.with_length ? " with" : " without") +
                 " a content length");
    // The previous round installed the artifact here. Without the reset, a later round that wrote
    // nothing would still find the expected bytes.
    testsupport::write_file(target_, kOldProgram);
    publish(artifact, sign(artifact, *key_, c.legacy), c.with_length);
    auto update = updater::check(config());
    ASSERT_TRUE(update && *update) << (update ? "no update" : update.error());

    Recorded rec;
    auto bytes = updater::download(config(), **update, recording(rec));
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_THAT(rec.kinds, ElementsAre("Started", "Progress", "Finished"));
    if (c.with_length)
      EXPECT_EQ(rec.content_length, artifact.size());
    else
      EXPECT_EQ(rec.content_length, std::nullopt);
    // The chunk sizes have to add up to the whole artifact even when no length was announced.
    EXPECT_EQ(rec.received, artifact.size());

    auto installed = updater::install(*bytes, target_);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(testsupport::read_file(target_), artifact);
    // The new file must remain executable for everyone, as the old one was; otherwise the program
    // could not be started after an update.
    EXPECT_EQ(fs::status(target_).permissions() & fs::perms::mask, fs::perms(0755));
    EXPECT_THAT(folder_entries(install_dir_), ElementsAre("veltora-tasks"));
  }
}

TEST_F(updater_install, refuses_artifacts_the_key_did_not_sign) {
  const std::string artifact = random_bytes(4096);
  const std::string good = sign(artifact, *key_);
  std::string tampered = artifact;
  // Flips one bit of one byte and keeps the length, so a check of the size alone would not notice.
  tampered[100] ^= 0x20;
  struct Case {
    const char* name;
    std::string served;
    std::string signature;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"tampered artifact", tampered, good, "does not match"},
      {"another key", artifact, sign(artifact, *other_key_), "another key"},
      {"tampered trusted comment", artifact,
       with_line(good, 2, "trusted comment: veltora-tasks 9.9.9"), "trusted comment"},
      {"malformed signature", artifact,
       "untrusted comment: x\nnot a signature\ntrusted comment: t\nAAAA\n", "malformed"},
      {"truncated signature", artifact, "untrusted comment: x\n", "four lines"},
      {"signature of another file", artifact, sign("something else", *key_), "does not match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.served, c.signature);
    auto update = updater::check(config());
    ASSERT_TRUE(update && *update) << (update ? "no update" : update.error());
    Recorded rec;
    auto bytes = updater::download(config(), **update, recording(rec));
    // An error takes the place of the bytes, so a caller is left with nothing it could pass to
    // install.
    ASSERT_FALSE(bytes.has_value());
    EXPECT_THAT(bytes.error(), HasSubstr("signature"));
    EXPECT_THAT(bytes.error(), HasSubstr(c.expected));
  }
}

TEST_F(updater_install, a_missing_download_fails_without_events_of_success) {
  server_->put_status(kArtifactPath, 404);
  server_->put(kManifestPath, manifest("0.3.32", sign("x", *key_)), true, "application/json");
  auto update = updater::check(config());
  ASSERT_TRUE(update && *update);
  Recorded rec;
  auto bytes = updater::download(config(), **update, recording(rec));
  ASSERT_FALSE(bytes.has_value());
  EXPECT_THAT(bytes.error(), HasSubstr("answered HTTP 404"));
  // The test leaves open whether a started event is sent for a 404; only the finished one is ruled
  // out.
  EXPECT_THAT(rec.kinds, ::testing::Not(::testing::Contains("Finished")));
}

TEST_F(updater_install, a_trickling_download_stalls_with_a_network_error) {
  TrickleServer trickle(*ca_, *dir_ / "trickle-stall", std::string(kTrickleHead));
  updater::Update update{
      "0.3.32", "0.3.31", std::nullopt, std::nullopt, trickle.url(kArtifactPath), sign("x", *key_)};
  auto c = config();
  // Below 1024 bytes per second for one second counts as a stall. The small limits keep the test
  // short; the head of the response promises 1048576 bytes that do not come.
  c.stall_bytes_per_second = 1024;
  c.stall_time = std::chrono::seconds(1);
  Recorded rec;
  auto bytes = updater::download(c, update, recording(rec));
  ASSERT_FALSE(bytes.has_value());
  EXPECT_THAT(bytes.error(), HasSubstr("network"));
  EXPECT_THAT(bytes.error(), HasSubstr("stalled"));
  EXPECT_THAT(rec.kinds, ::testing::Not(::testing::Contains("Finished")));
  // The client must close its connection as well, not only report the error.
  EXPECT_TRUE(trickle.client_left());
}

TEST_F(updater_install, a_stop_request_ends_a_running_download) {
  TrickleServer trickle(*ca_, *dir_ / "trickle-stop", std::string(kTrickleHead));
  updater::Update update{
      "0.3.32", "0.3.31", std::nullopt, std::nullopt, trickle.url(kArtifactPath), sign("x", *key_)};
  std::stop_source stop;
  Recorded rec;
  auto events = recording(rec);
  // Stopped once bytes flow; the default stall rule would keep it going for half a minute.
  events.started = [&](std::optional<std::uint64_t>) {
    // This callback replaces the recording one, so it has to add the entry itself: the progress
    // callback reads the last entry and needs one to be there.
    rec.kinds.push_back("Started");
    // Requested from inside a callback of the running transfer, so the download has to notice a
    // stop that comes after it has begun.
    stop.request_stop();
  };
  auto bytes = updater::download(config(), update, events, stop.get_token());
  ASSERT_FALSE(bytes.has_value());
  EXPECT_THAT(bytes.error(), HasSubstr("network"));
  EXPECT_THAT(bytes.error(), HasSubstr("cancelled"));
  EXPECT_THAT(rec.kinds, ::testing::Not(::testing::Contains("Finished")));
  EXPECT_TRUE(trickle.client_left());
}

TEST_F(updater_install, a_read_only_folder_fails_with_permission_denied) {
  const std::vector<std::uint8_t> artifact = {'n', 'e', 'w'};
  fs::permissions(install_dir_, fs::perms(0555));
  // An ordinary user cannot create files in a folder with mode 0555, but a process with the
  // override could, so the install runs on a thread that has given it up.
  auto r = without_permission_override([&] { return updater::install(artifact, target_); });
  // Restored before the checks, because an assertion that fails leaves the test at once and the
  // folder could then not be emptied.
  fs::permissions(install_dir_, fs::perms(0755));
  if (!r) GTEST_SKIP() << "cannot drop the permission override in this environment";
  ASSERT_FALSE(r->has_value());
  EXPECT_THAT(r->error(), HasSubstr("permission denied"));
  EXPECT_EQ(testsupport::read_file(target_), kOldProgram);
  EXPECT_THAT(folder_entries(install_dir_), ElementsAre("veltora-tasks"));
}

TEST_F(updater_install, a_missing_folder_fails_and_writes_nothing) {
  const std::vector<std::uint8_t> artifact = {'n', 'e', 'w'};
  // The folder "gone" does not exist. The install must report that and must not create it, which
  // the listing below confirms.
  auto r = updater::install(artifact, install_dir_ / "gone" / "veltora-tasks");
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), HasSubstr("could not replace the program"));
  EXPECT_THAT(folder_entries(install_dir_), ElementsAre("veltora-tasks"));
}

// ---- the plugin's commands -----------------------------------------------------------------

struct EmittedEvent {
  // The label of the window the event was sent to, or "*" for an event sent to all.
  std::string window, name;
  json payload;
};

// The application as the plugin sees it: the test thread plays the UI thread.
class FakeApp final : public fw::App {
 public:
  explicit FakeApp(fw::Context ctx) : ctx_(std::move(ctx)) {}
  const fw::Context& context() const override { return ctx_; }
  fw::Window* window(std::string_view) override { return nullptr; }
  std::vector<fw::Window*> windows() override { return {}; }
  void emit(std::string_view event, std::string_view payload) override {
    // The list has no lock. That holds as long as events are sent from work passed to post_to_ui,
    // because pump_until runs such work on the test thread, which is also the one that reads the
    // list.
    events.push_back({"*", std::string(event), json::parse(payload)});
  }
  void emit_to(std::string_view label, std::string_view event, std::string_view payload) override {
    events.push_back({std::string(label), std::string(event), json::parse(payload)});
  }
  void post_to_ui(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
    ready_.notify_all();
  }
  void exit(int) override {}

  // Runs posted work until `done` holds; the deadline only guards against a hung test.
  bool pump_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The condition is tested before each piece of work, so work that is still queued when it
    // becomes true stays there for the next call. If it already holds on entry, nothing runs.
    while (!done()) {
      std::function<void()> next;
      {
        std::unique_lock lock(mutex_);
        // The deadline is one fixed moment for the whole call, so a steady flow of short waits
        // cannot extend it. False tells the caller that no more work came in time.
        if (!ready_.wait_until(lock, give_up, [&] { return !queue_.empty(); })) return false;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      // Run after the inner scope has released the mutex, since the work may post more work and
      // would otherwise deadlock.
      next();
    }
    return true;
  }

  std::vector<EmittedEvent> events;

 private:
  fw::Context ctx_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

class updater_plugin : public https_fixture {
 protected:
  void SetUp() override {
    // Must come first: it creates the folder and sets target_, which is handed to the plugin
    // below.
    https_fixture::SetUp();
    fw::Context ctx;
    ctx.product_name = "Veltora Tasks";
    ctx.version = "0.3.31";
    // Differs from the program's own prefix, so an event name that was hard-coded instead of taken
    // from the context would be noticed.
    ctx.branding.event_prefix = "acme://";
    ctx.plugin_settings_json =
        json{{"updater",
              {{"endpoints", {server_->url(kManifestPath)}}, {"pubkey", key_->settings_value()}}}}
            .dump();
    app_ = std::make_unique<FakeApp>(std::move(ctx));
    plugin_ = fw::make_updater_plugin({ca_->ca_cert.string(), target_, "linux-x86_64"});
    auto init = plugin_.init(*app_);
    ASSERT_TRUE(init.has_value()) << init.error();
  }

  // Calls the command's handler directly and then runs posted work until the reply arrives, so the
  // caller sees a plain function call. A command the plugin does not have throws from at(). This
  // suits only commands that finish by themselves; the test that closes a running download has to
  // go another way.
  fw::Reply invoke(const std::string& command, const json& args = json::object(),
                   const std::string& window = "main") {
    std::optional<fw::Reply> reply;
    fw::Invocation inv{
        window, command, args.dump(), {}, [&](fw::Reply r) { reply = std::move(r); }};
    plugin_.commands.at(command)(*app_, inv);
    EXPECT_TRUE(app_->pump_until([&] { return reply.has_value(); }))
        << command << " never answered";
    return reply.value_or(std::unexpected(std::string("no answer")));
  }

  // Checks and returns the update's rid.
  std::uint32_t check_rid() {
    // Returns 0 when the check failed or offered no update; the checks here have then already
    // marked the test as failed.
    auto r = invoke("updater.check");
    EXPECT_TRUE(r.has_value()) << r.error();
    json answer = json::parse(r ? r->json : "null");
    EXPECT_TRUE(answer.is_object());
    return answer.is_object() ? answer["rid"].get<std::uint32_t>() : 0;
  }

  std::unique_ptr<FakeApp> app_;
  fw::Plugin plugin_;
};

TEST_F(updater_plugin, check_answers_null_without_a_newer_version) {
  server_->put(kManifestPath, manifest("0.3.31", "sig"), true, "application/json");
  auto r = invoke("updater.check");
  ASSERT_TRUE(r.has_value()) << r.error();
  // No update is a successful answer with the value null, not an error, so a page can tell it from
  // a failed check.
  EXPECT_EQ(json::parse(r->json), json(nullptr));
}

TEST_F(updater_plugin, download_and_install_reports_progress_to_the_caller_and_installs) {
  const std::string artifact = random_bytes(200 * 1024);
  publish(artifact, sign(artifact, *key_));
  auto r = invoke("updater.check");
  ASSERT_TRUE(r.has_value()) << r.error();
  json answer = json::parse(r->json);
  EXPECT_EQ(answer["version"], "0.3.32");
  EXPECT_EQ(answer["currentVersion"], "0.3.31");
  EXPECT_EQ(answer["date"], "2025-03-01T10:00:00Z");
  EXPECT_EQ(answer["body"], "Faster sync");
  // The number under which the plugin keeps the update. Later commands name the update by it
  // instead of sending its details back.
  const auto rid = answer["rid"].get<std::uint32_t>();

  auto done = invoke("updater.download_and_install", {{"rid", rid}});
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(json::parse(done->json), json(nullptr));
  EXPECT_EQ(testsupport::read_file(target_), artifact);

  // At least one started, one progress and one finished event. The number of progress events
  // depends on how the transfer was split, so only their sum is compared, here 204800 bytes.
  ASSERT_GE(app_->events.size(), 3u);
  std::uint64_t received = 0;
  for (const auto& e : app_->events) {
    EXPECT_EQ(e.window, "main");
    // Named with the program's event prefix, like the framework's window events.
    EXPECT_EQ(e.name, "acme://updater-progress/" + std::to_string(rid));
    if (e.payload["event"] == "Progress")
      received += e.payload["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(app_->events.front().payload,
            json({{"event", "Started"}, {"data", {{"contentLength", artifact.size()}}}}));
  EXPECT_EQ(app_->events.back().payload, json({{"event", "Finished"}}));
  EXPECT_EQ(received, artifact.size());
}

TEST_F(updater_plugin, unknown_length_starts_with_null) {
  const std::string artifact = random_bytes(1000);
  publish(artifact, sign(artifact, *key_), /*with_length=*/false);
  auto rid = check_rid();
  ASSERT_TRUE(invoke("updater.download_and_install", {{"rid", rid}}).has_value());
  ASSERT_FALSE(app_->events.empty());
  // A length that is not known is sent as null, so a page does not mistake it for an empty
  // download of 0 bytes.
  EXPECT_EQ(app_->events.front().payload,
            json({{"event", "Started"}, {"data", {{"contentLength", nullptr}}}}));
}

TEST_F(updater_plugin, a_refused_signature_leaves_the_program_untouched) {
  const std::string artifact = random_bytes(5000);
  // Signed correctly, but with a key the settings do not name.
  publish(artifact, sign(artifact, *other_key_));
  auto rid = check_rid();
  auto r = invoke("updater.download_and_install", {{"rid", rid}});
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), HasSubstr("signature"));
  EXPECT_EQ(testsupport::read_file(target_), kOldProgram);
  EXPECT_THAT(folder_entries(install_dir_), ElementsAre("veltora-tasks"));
  // Nothing verified is held, so there is nothing to install either.
  auto install = invoke("updater.install", {{"rid", rid}});
  ASSERT_FALSE(install.has_value());
  EXPECT_THAT(install.error(), HasSubstr("not been downloaded"));
  EXPECT_EQ(testsupport::read_file(target_), kOldProgram);
}

TEST_F(updater_plugin, download_then_install_and_resource_lifetime) {
  const std::string artifact = random_bytes(3000);
  publish(artifact, sign(artifact, *key_, /*legacy=*/true));
  auto rid = check_rid();

  // The update is known by now but has not been fetched, so there is nothing to put in place.
  auto early = invoke("updater.install", {{"rid", rid}});
  ASSERT_FALSE(early.has_value());
  EXPECT_THAT(early.error(), HasSubstr("not been downloaded"));

  ASSERT_TRUE(invoke("updater.download", {{"rid", rid}}).has_value());
  EXPECT_EQ(testsupport::read_file(target_), kOldProgram);  // downloading installs nothing
  auto installed = invoke("updater.install", {{"rid", rid}});
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(testsupport::read_file(target_), artifact);

  ASSERT_TRUE(invoke("resources.close", {{"rid", rid}}).has_value());
  ASSERT_TRUE(invoke("resources.close", {{"rid", rid}}).has_value());  // closing twice is fine
  auto gone = invoke("updater.download", {{"rid", rid}});
  ASSERT_FALSE(gone.has_value());
  // After the close the number no longer refers to an update, so the command fails with a
  // different message than for an update that was not downloaded.
  EXPECT_THAT(gone.error(), HasSubstr("no update is held"));

  // A missing number, a number sent as text and a negative one must all be refused with a message
  // that names the argument.
  for (const json& args : {json::object(), json{{"rid", "1"}}, json{{"rid", -1}}}) {
    auto bad = invoke("updater.download", args);
    ASSERT_FALSE(bad.has_value());
    EXPECT_THAT(bad.error(), HasSubstr("`rid`"));
  }
}

TEST_F(updater_plugin, closing_the_resource_stops_its_download) {
  TrickleServer trickle(*ca_, *dir_ / "trickle-close", std::string(kTrickleHead));
  // The manifest is ordinary, but its download address leads to the trickling server, so the check
  // succeeds and the transfer then does not finish.
  server_->put(kManifestPath, manifest("0.3.32", sign("x", *key_), trickle.url(kArtifactPath)),
               true, "application/json");
  auto rid = check_rid();

  std::optional<fw::Reply> reply;
  // Built by hand because invoke would wait for the reply, and this reply comes only after the
  // resource has been closed further down. The reply variable must stay alive until then, as the
  // callback writes into it.
  fw::Invocation inv{
      "main", "updater.download_and_install", json{{"rid", rid}}.dump(), {}, [&](fw::Reply r) {
        reply = std::move(r);
      }};
  plugin_.commands.at(inv.command)(*app_, inv);
  // The transfer is under way once bytes arrived.
  ASSERT_TRUE(app_->pump_until([&] { return !app_->events.empty(); }));
  EXPECT_EQ(app_->events.front().payload["event"], "Started");

  ASSERT_TRUE(invoke("resources.close", {{"rid", rid}}).has_value());
  // The reply to the cancelled download may already have come in while the close command was
  // pumping. In that case this returns at once.
  ASSERT_TRUE(app_->pump_until([&] { return reply.has_value(); }));
  ASSERT_FALSE(reply->has_value());
  EXPECT_THAT(reply->error(), HasSubstr("network"));
  EXPECT_THAT(reply->error(), HasSubstr("cancelled"));
  EXPECT_TRUE(trickle.client_left());
  EXPECT_EQ(testsupport::read_file(target_), kOldProgram);
  EXPECT_THAT(folder_entries(install_dir_), ElementsAre("veltora-tasks"));
  // A cancelled download must not look complete to the page at any point.
  for (const auto& e : app_->events) EXPECT_NE(e.payload["event"], "Finished");

  auto gone = invoke("updater.download", {{"rid", rid}});
  ASSERT_FALSE(gone.has_value());
  EXPECT_THAT(gone.error(), HasSubstr("no update is held"));
}

TEST_F(updater_plugin, check_failures_reach_the_page_as_text) {
  server_->put(kManifestPath, "not json", true, "application/json");
  auto r = invoke("updater.check");
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), HasSubstr("endpoint"));
}

// A test build lets an end-to-end test put its own endpoint, key and CA in place of the
// configured ones; only the variable the build names is read, and a bad file fails the build.
TEST_F(updater_plugin, test_settings_named_by_the_build_replace_the_configured_ones) {
  const std::string artifact = random_bytes(2000);
  publish(artifact, sign(artifact, *key_));
  const char* variable = "VELTORA_UPDATER_PLUGIN_TEST_SETTINGS";
  const fs::path file = install_dir_ / "test-settings.json";
  // Same content as the updater entry of the normal settings, with the CA file added. The variable
  // holds the path of this file and not the settings themselves.
  testsupport::write_file(file, json{{"endpoints", {server_->url(kManifestPath)}},
                                     {"pubkey", key_->settings_value()},
                                     {"caFile", ca_->ca_cert.string()}}
                                    .dump());
  ::setenv(variable, file.c_str(), 1);

  // Configured: an endpoint that refuses connections, the other key, the system CA store.
  fw::Context ctx;
  // These settings would fail on their own: nothing is expected to listen on port 1, the key is
  // the wrong one and the test CA is not in the system store. A successful check therefore proves
  // that the file replaced all three.
  ctx.version = "0.3.31";
  ctx.plugin_settings_json =
      json{{"updater",
            {{"endpoints", {"https://127.0.0.1:1/desktop/linux/latest.json"}},
             {"pubkey", other_key_->settings_value()}}}}
          .dump();
  // Makes a new application and plugin for each call, so the file is read again after the test
  // rewrites it. An error from init is returned as if it were the reply, so a refused file and a
  // failed check can be examined in the same way.
  auto check_with = [&](fw::UpdaterPluginOptions options) -> fw::Reply {
    FakeApp app(ctx);
    fw::Plugin plugin = fw::make_updater_plugin(std::move(options));
    if (auto init = plugin.init(app); !init) return std::unexpected(init.error());
    std::optional<fw::Reply> reply;
    fw::Invocation inv{"main", "updater.check", "{}", {}, [&](fw::Reply r) { reply = r; }};
    plugin.commands.at("updater.check")(app, inv);
    EXPECT_TRUE(app.pump_until([&] { return reply.has_value(); }));
    return reply.value_or(std::unexpected(std::string("no answer")));
  };

  // The last field names the variable that may be read. The CA path is left empty here, so the
  // test CA can only come from the file.
  fw::UpdaterPluginOptions honoured{"", target_, "linux-x86_64", variable};
  auto found = check_with(honoured);
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(json::parse(found->json)["version"], "0.3.32");

  // Without the build's say-so the variable is not read.
  auto ignored = check_with({"", target_, "linux-x86_64", ""});
  ASSERT_FALSE(ignored.has_value());
  EXPECT_THAT(ignored.error(), HasSubstr("network"));

  const std::string key = json(key_->settings_value()).dump();
  const std::string endpoint = json(server_->url(kManifestPath)).dump();
  struct Case {
    std::string text;
    const char* expected;
  };
  // Each row breaks one setting and keeps the others usable, so the message has to name the broken
  // one. A CA path that does not exist and one that is not a text are both refused.
  const std::vector<Case> bad = {
      {"not json", "not a JSON object"},
      {R"({"endpoints": ["http://127.0.0.1/latest.json"], "pubkey": )" + key + "}",
       "not an HTTPS URL"},
      {R"({"endpoints": [)" + endpoint + R"(], "pubkey": "abc"})", "public key"},
      {R"({"endpoints": [)" + endpoint + R"(], "pubkey": )" + key +
           R"(, "caFile": "/nonexistent"})",
       "caFile"},
      {R"({"endpoints": [)" + endpoint + R"(], "pubkey": )" + key + R"(, "caFile": 7})", "caFile"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    testsupport::write_file(file, c.text);
    auto r = check_with(honoured);
    ASSERT_FALSE(r.has_value());
    // The message also names the variable, which tells a reader that the fault lies in the test
    // file and not in the configured settings.
    EXPECT_THAT(r.error(), HasSubstr(variable));
    EXPECT_THAT(r.error(), HasSubstr(c.expected));
  }
  ::unsetenv(variable);
}

TEST(updater_plugin_settings, serves_only_commands_the_access_rules_know) {
  // A command that a plugin offers but the access rules do not list would be caught here, for the
  // updater and the process plugin alike.
  for (const auto& plugin : {fw::make_updater_plugin(), fw::make_process_plugin()})
    for (const auto& [name, handler] : plugin.commands)
      EXPECT_TRUE(fw::is_framework_command(name)) << name;
}

TEST(updater_plugin_settings, build_fails_on_bad_settings_and_check_explains_a_missing_entry) {
  fw::Context bad;
  bad.version = "0.3.31";
  bad.plugin_settings_json =
      R"({"updater": {"endpoints": ["http://x/latest.json"], "pubkey": ""}})";
  FakeApp bad_app(bad);
  auto plugin = fw::make_updater_plugin({"", fs::path("/nonexistent/veltora-tasks"), std::nullopt});
  // Bad settings are reported when the program starts, not at the first check.
  auto init = plugin.init(bad_app);
  ASSERT_FALSE(init.has_value());
  EXPECT_THAT(init.error(), HasSubstr("HTTPS"));

  fw::Context none;
  none.version = "0.3.31";
  none.plugin_settings_json = "{}";
  FakeApp app(none);
  plugin = fw::make_updater_plugin();
  // A missing updater entry does not stop the program from starting; only the check command fails
  // afterwards, with a message about the endpoint.
  ASSERT_TRUE(plugin.init(app).has_value());
  std::optional<fw::Reply> reply;
  fw::Invocation inv{"main", "updater.check", "{}", {}, [&](fw::Reply r) { reply = std::move(r); }};
  plugin.commands.at("updater.check")(app, inv);
  // Read without running posted work first, so in this case the command has to answer before its
  // handler returns.
  ASSERT_TRUE(reply.has_value());
  ASSERT_FALSE(reply->has_value());
  EXPECT_THAT(reply->error(), HasSubstr("endpoint"));
}

// ---- restart -------------------------------------------------------------------------------

TEST(process_restart, runs_the_hook_then_replaces_the_process_with_the_same_arguments) {
  TempDir dir;
  const fs::path out = dir / "out";
  const fs::path marker = dir / "hook-ran";
  // A successful restart replaces the whole process image, so it has to happen in a child;
  // otherwise the test program itself would be gone.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("VELTORA_RESTART_KEPT", "as before", 1);
    ::setenv("VELTORA_RESTART_REPLACED", "old", 1);
    // A descriptor that is not close-on-exec must not reach the new program, unless the hook
    // opens it again for the new image.
    int fd = ::open("/dev/null", O_RDONLY);
    ::dup2(fd, 50);
    ::dup2(fd, 51);
    // The hook runs inside restart_process, before the exec. Its first list holds environment
    // entries for the new image: one replaces a variable that is already set, the other adds one.
    // Clearing the flag on descriptor 51 keeps it open across the exec, while 50 is left for the
    // restart to close.
    fw::set_before_restart([&] {
      testsupport::write_file(marker, "yes");
      ::fcntl(51, F_SETFD, 0);
      return fw::RestartHandOver{{"VELTORA_RESTART_REPLACED=new", "VELTORA_RESTART_ADDED=1"},
                                 nullptr};
    });
    // The first argument is the program's name and not its path. The shell takes the text after -c
    // as its script and the remaining three as $0, $1 and $2, so $0 is "first", $1 is
    // "--automation" and $2 is the output file.
    fw::RestartTarget target{
        "/bin/sh",
        {"veltora-tasks", "-c",
         "printf '%s|%s|%s|%s|%s|' \"$0\" \"$1\" \"$VELTORA_RESTART_KEPT\" "
         "\"$VELTORA_RESTART_REPLACED\" \"$VELTORA_RESTART_ADDED\" > \"$2\"; "
         "test -e /proc/self/fd/50; printf '%s|' $? >> \"$2\"; "
         "test -e /proc/self/fd/51; echo $? >> \"$2\"",
         "first", "--automation", out.string()}};
    // Comes back only when the exec failed. The _exit after it then ends the child with 99,
    // without running the test program's own exit handlers a second time.
    fw::restart_process(target);
    ::_exit(99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testsupport::read_file(marker), "yes");
  // Read from left to right: both arguments arrived in order, the untouched variable was kept, one
  // was replaced and one added. The last two are exit codes of "test -e": 1 means that descriptor
  // 50 is gone, 0 that 51 is still open.
  EXPECT_EQ(testsupport::read_file(out), "first|--automation|as before|new|1|1|0\n");
}

TEST(process_restart, a_failed_exec_returns_the_reason_after_the_hooks_undo) {
  int hook_runs = 0;
  int undo_runs = 0;
  fw::set_before_restart([&] {
    ++hook_runs;
    return fw::RestartHandOver{{"VELTORA_RESTART_ADDED=1"}, [&] { ++undo_runs; }};
  });
  std::string error = fw::restart_process({"/nonexistent/veltora-tasks", {"veltora-tasks"}});
  // The hook is kept outside this test and holds references to its local counters, so it has to be
  // removed before they go out of scope.
  fw::set_before_restart(nullptr);
  EXPECT_THAT(error, HasSubstr("restart failed"));
  EXPECT_THAT(error, HasSubstr("/nonexistent/veltora-tasks"));
  EXPECT_THAT(error, HasSubstr("No such file"));
  EXPECT_EQ(hook_runs, 1);
  // The undo function runs once, because the process goes on living after the failed exec and must
  // not keep what the hook prepared for the new image.
  EXPECT_EQ(undo_runs, 1);
  // The new image's entries were for the exec alone.
  EXPECT_EQ(std::getenv("VELTORA_RESTART_ADDED"), nullptr);
}

TEST(process_restart, target_is_this_program_resolved) {
  auto target = fw::current_restart_target();
  ASSERT_TRUE(target.has_value()) << target.error();
  // Compared with the canonical path, so a start through a symbolic link still leads to the real
  // file.
  EXPECT_EQ(target->executable, fs::canonical("/proc/self/exe"));
  ASSERT_FALSE(target->arguments.empty());
  EXPECT_THAT(target->arguments.front(), HasSubstr("updater_test"));
}

}  // namespace
