/*
 * Finds, fetches and installs a newer program in separate steps that keep no state between them.
 * check turns an endpoint's answer into an Update by way of fetch_manifest and read_manifest,
 * which compares the announced version with the running one. download takes that Update, gathers
 * the body in a DownloadSink and returns the bytes once their signature has passed. install writes
 * such bytes beside the executable and renames them over it; running_executable can name that
 * target. Failures travel as text in std::expected, and the header promises certain words in them,
 * so rewording a message can change how it is sorted.
 */
#include "framework/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "framework/http_curl.hpp"

namespace fw::updater {
namespace {

using json = nlohmann::json;

// Progress reaches the page through the UI thread; one event per 64 KiB is plenty.
constexpr std::uint64_t kProgressStep = std::uint64_t{64} * 1024;

using Easy = http::EasyHandle;

// Lets curl's own URL parser decide, so the check reads the text the way the later transfer will.
// No scheme is guessed: "example.com/app" is refused rather than completed.
bool is_https_url(const std::string& text) {
  http::UrlHandle u(curl_url());
  if (!u) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  // The order matters: scheme and host are still null until their curl_url_get succeeds, and the
  // short circuit keeps the last two tests from reading them before that.
  bool ok = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
            curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            std::string_view(scheme) == "https" && host[0] != '\0';
  // curl allocated both strings and the caller must free them; curl_free accepts the null left by
  // a part that was not reached.
  curl_free(scheme);
  curl_free(host);
  return ok;
}

// HTTPS only, including every redirect (curl follows them: these requests carry no
// credentials), and certificates always checked.
Easy make_easy(const Config& config, const std::string& url, char* error_buffer,
               http::TransferSetup transfer) {
  // The result may be null, so callers test it before use. error_buffer is borrowed: it has to
  // outlive the returned handle's transfer, which is why callers declare it in their own frame.
  Easy easy = http::new_easy();
  if (!easy) return easy;
  // transfer came in by value with the caller's own limits, such as a timeout or a stop token; the
  // fields set from here on are the ones both kinds of request share.
  transfer.protocols = "https";
  transfer.curl_follows_redirects = 5;
  transfer.ca_file = config.ca_file;
  transfer.user_agent = config.user_agent.empty() ? "veltora-updater" : config.user_agent;
  transfer.connect_timeout = std::chrono::seconds(30);
  transfer.error_buffer = error_buffer;
  http::apply_setup(easy.get(), transfer);
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Turns a status of 400 or more into CURLE_HTTP_RETURNED_ERROR, so an error page's body is not
  // taken for a manifest or a program.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  return easy;
}

// Prefers curl's detailed message for this transfer and falls back to the general text for the
// code when the buffer holds none.
std::string curl_detail(CURLcode code, const char* error_buffer) {
  return error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
}

// Stays 0 when no response has arrived; download relies on that to tell a stall from a failed
// connection.
long response_code(CURL* h) {
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

// The first cases use fixed lower-case words because the update flow sorts failures by them; the
// system's own text for EPERM, for instance, is worded differently.
std::string errno_text(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return "permission denied";
    case EROFS:
      return "read-only file system";
    default:
      return std::system_category().message(err);
  }
}

// ---- versions ----------------------------------------------------------------------------

bool all_of_chars(std::string_view s, bool (*pred)(char)) {
  // Empty text fails, although std::all_of alone would accept it. That is how the version parser
  // refuses empty parts, as in "1..2" or a trailing "-".
  return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Keeps empty parts and returns at least one: "1..2" gives "1", "" and "2", and empty text gives a
// single empty part. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Accepts plain decimal digits that fit 64 bits: "0" and "10" pass, "01" and "" do not. The digit
// test comes first, so what is left for from_chars to report is overflow, as with
// 18446744073709551616.
std::expected<std::uint64_t, std::string> numeric_part(std::string_view s) {
  if (!all_of_chars(s, is_digit))
    return std::unexpected("\"" + std::string(s) + "\" is not a number");
  if (s.size() > 1 && s[0] == '0')
    return std::unexpected("\"" + std::string(s) + "\" has a leading zero");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size())
    return std::unexpected("\"" + std::string(s) + "\" is too large");
  return value;
}

// ---- manifest ------------------------------------------------------------------------------

std::optional<std::string> optional_text(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::expected<std::string, std::string> fetch_manifest(const Config& config,
                                                       const std::string& url) {
  char error_buffer[CURL_ERROR_SIZE];
  http::TransferSetup transfer;
  // Bounds the whole request, unlike download, which sets a minimum speed instead because its size
  // is open.
  transfer.timeout = std::chrono::seconds(60);
  Easy easy = make_easy(config, url, error_buffer, transfer);
  if (!easy) return std::unexpected("network error: could not start an HTTPS request");
  std::string body;
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(
      easy.get(), CURLOPT_WRITEFUNCTION,
      +[](char* data, size_t size, size_t count, void* user) -> size_t {
        // An exception must not unwind through curl's C frames, so a failed append is turned into
        // a short count here.
        try {
          static_cast<std::string*>(user)->append(data, size * count);
          return size * count;
        } catch (...) {
          return 0;  // ends the transfer with a write error
        }
      });
  CURLcode rc = curl_easy_perform(easy.get());
  switch (rc) {
    case CURLE_OK:
      break;
    case CURLE_HTTP_RETURNED_ERROR:
      return std::unexpected("the update endpoint " + url + " answered HTTP " +
                             std::to_string(response_code(easy.get())));
    // A redirect to a scheme other than https ends in CURLE_UNSUPPORTED_PROTOCOL. It is worded as
    // a fault of the endpoint, not of the network.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS:
      return std::unexpected("the update endpoint " + url +
                             " redirected badly: " + curl_detail(rc, error_buffer));
    default:
      return std::unexpected("network error while fetching the update manifest from " + url + ": " +
                             curl_detail(rc, error_buffer));
  }
  // CURLE_OK still leaves statuses below 400 that carry no manifest, such as a 304 or a redirect
  // without a Location. A 204 passes here with an empty body, which read_manifest then rejects as
  // not JSON.
  long code = response_code(easy.get());
  if (code < 200 || code > 299)
    return std::unexpected("the update endpoint " + url + " answered HTTP " + std::to_string(code));
  return body;
}

}  // namespace

// ---- settings ------------------------------------------------------------------------------

std::expected<std::optional<Settings>, std::string> parse_settings(
    std::string_view plugin_settings_json) {
  // With exceptions turned off, bad JSON comes back as a discarded value, which has to be tested
  // before anything is looked up.
  json all = json::parse(plugin_settings_json, nullptr, false);
  if (all.is_discarded() || !all.is_object())
    return std::unexpected("updater: the plugin settings are not a JSON object");
  auto entry = all.find("updater");
  // A missing entry is a success without settings, while an entry that is present but malformed is
  // an error.
  if (entry == all.end()) return std::nullopt;
  if (!entry->is_object()) return std::unexpected("updater: the settings must be an object");

  Settings settings;
  auto endpoints = entry->find("endpoints");
  if (endpoints == entry->end() || !endpoints->is_array() || endpoints->empty())
    return std::unexpected("updater: `endpoints` must list at least one URL");
  for (const auto& e : *endpoints) {
    // is_string has to come first, since get<std::string> throws on another type. One bad endpoint
    // refuses the whole list.
    if (!e.is_string() || !is_https_url(e.get<std::string>()))
      return std::unexpected("updater: the endpoint " + e.dump() + " is not an HTTPS URL");
    settings.endpoints.push_back(e.get<std::string>());
  }
  auto key = entry->find("pubkey");
  if (key == entry->end() || !key->is_string())
    return std::unexpected("updater: `pubkey` is missing");
  auto pubkey = minisign::parse_encoded_public_key(key->get<std::string>());
  if (!pubkey) return std::unexpected("updater: `pubkey`: " + pubkey.error());
  settings.pubkey = *pubkey;
  return settings;
}

std::expected<TestSettings, std::string> parse_test_settings(std::string_view json_text) {
  json entry = json::parse(json_text, nullptr, false);
  if (entry.is_discarded() || !entry.is_object())
    return std::unexpected(std::string("the test settings are not a JSON object"));
  TestSettings test;
  if (auto ca = entry.find("caFile"); ca != entry.end()) {
    if (!ca->is_string() || ca->get<std::string>().empty())
      return std::unexpected(std::string("`caFile` must name a file"));
    test.ca_file = ca->get<std::string>();
    // The error_code overload keeps a failing lookup, such as an unreadable folder, from throwing;
    // it then counts as no file.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(test.ca_file, ec))
      return std::unexpected("`caFile`: no file at " + test.ca_file);
  }
  // Wrapping the entry back under "updater" puts it through the same checks as the real settings,
  // where the extra caFile key is ignored. entry is moved from here, so caFile must be read before
  // this.
  auto settings = parse_settings(json{{"updater", std::move(entry)}}.dump());
  if (!settings) return std::unexpected(settings.error());
  // The double dereference holds because the wrapped text contains an "updater" entry, so a
  // success cannot be nullopt.
  test.settings = std::move(**settings);
  return test;
}

// Fixed by the architecture the program was compiled for, not the machine it runs on: a 32-bit x86
// build on a 64-bit system still asks for "linux-i686".
std::string default_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

// ---- versions ------------------------------------------------------------------------------

std::expected<Version, std::string> parse_version(std::string_view text) {
  // Quotes the full original text, since rest shrinks as parts are cut from it.
  auto fail = [&](const std::string& why) {
    return std::unexpected("\"" + std::string(text) + "\" is not a semantic version: " + why);
  };
  std::string_view rest = text;
  if (rest.starts_with('v')) rest.remove_prefix(1);
  // Build metadata is cut before the search for "-" because it may contain hyphens itself: in
  // "1.2.3+a-b" the hyphen does not start a pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto id : split(rest.substr(plus + 1), '.'))
      if (!all_of_chars(id, is_ident_char)) return fail("malformed build metadata");
    rest = rest.substr(0, plus);
  }
  Version v;
  // Splits at the first hyphen, so later ones belong to the identifiers: "v1.2.3-rc-x.4+b7" leaves
  // the core "1.2.3" and the pre-release parts "rc-x" and "4".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      if (!all_of_chars(id, is_ident_char)) return fail("malformed pre-release");
      // compare orders numeric parts by length first, which holds only without leading zeros.
      if (all_of_chars(id, is_digit) && id.size() > 1 && id[0] == '0')
        return fail("a numeric pre-release part has a leading zero");
      v.pre_release.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3) return fail("expected MAJOR.MINOR.PATCH");
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = numeric_part(core[i]);
    if (!n) return fail(n.error());
    *parts[i] = *n;
  }
  return v;
}

// Decides at the first difference, most significant field first. For example, 1.0.0-rc.2 is below
// 1.0.0-rc.10: "rc" ties, then both parts are numeric and one digit is less than two. Comparing as
// text alone would order them the other way.
int compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  // Only the shared positions are compared here; if they all tie, the size test after the loop
  // puts the shorter list lower, so "alpha" is below "alpha.1".
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool xn = all_of_chars(x, is_digit), yn = all_of_chars(y, is_digit);
    if (xn && yn) {
      // No leading zeros, so the longer number is the larger one.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      // Digit strings of equal length sort as text just as they do as numbers, so parts too long
      // for 64 bits still compare correctly.
      if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (int c = x.compare(y); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  if (a.pre_release.size() != b.pre_release.size())
    return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
  return 0;
}

// ---- check ---------------------------------------------------------------------------------

std::expected<std::optional<Update>, std::string> read_manifest(std::string_view text,
                                                                std::string_view source,
                                                                const Config& config) {
  const std::string from = "the update manifest from the endpoint " + std::string(source);
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::unexpected(from + " is not JSON");
  if (!doc.is_object()) return std::unexpected(from + " is not a JSON object");

  auto version_text = optional_text(doc, "version");
  if (!version_text) return std::unexpected(from + " has no `version` text");
  auto announced = parse_version(*version_text);
  if (!announced)
    return std::unexpected(from + " announces an unparsable version: " + announced.error());
  auto running = parse_version(config.current_version);
  if (!running) return std::unexpected("the running version " + running.error());
  // Returns before the platform entry is looked at, so a manifest that offers nothing newer is no
  // error even if it lacks this platform. An equal or older version is never offered.
  if (compare(*announced, *running) <= 0) return std::nullopt;

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object())
    return std::unexpected(from + " has no `platforms` object");
  auto entry = platforms->find(config.target);
  if (entry == platforms->end() || !entry->is_object())
    return std::unexpected(from + " has no entry for the platform " + config.target);
  auto url = optional_text(*entry, "url");
  if (!url || !is_https_url(*url))
    return std::unexpected(from + ": the " + config.target + " entry has no HTTPS `url`");
  auto signature = optional_text(*entry, "signature");
  if (!signature || signature->empty())
    return std::unexpected(from + ": the " + config.target + " entry has no `signature` text");

  Update update;
  // Keeps the announced spelling, including a leading "v" or build metadata, rather than the
  // parsed form.
  update.version = *version_text;
  update.current_version = config.current_version;
  update.date = optional_text(doc, "pub_date");
  update.notes = optional_text(doc, "notes");
  update.url = *url;
  update.signature = *signature;
  return update;
}

std::expected<std::optional<Update>, std::string> check(const Config& config) {
  if (config.settings.endpoints.empty())
    return std::unexpected("no update endpoint is configured for this build");
  std::string last_error;
  for (const auto& endpoint : config.settings.endpoints) {
    auto body = fetch_manifest(config, endpoint);
    if (!body) {
      last_error = body.error();
      continue;
    }
    auto update = read_manifest(*body, endpoint, config);
    // Tests the expected, not the optional inside it: "nothing newer" is also a usable answer and
    // ends the search, so later endpoints are not asked.
    if (update) return update;
    last_error = update.error();
  }
  // The list is not empty, and each pass that did not return stored its error, so this text is
  // set.
  return std::unexpected(last_error);
}

// ---- download ------------------------------------------------------------------------------

namespace {

// State shared between download and curl's write callback. The pointers are borrowed from
// download's frame. pending counts bytes received but not yet reported, so progress events carry
// increments, not totals.
struct DownloadSink {
  CURL* easy = nullptr;
  const DownloadEvents* events = nullptr;
  std::vector<std::uint8_t> data;
  bool started = false;
  std::uint64_t pending = 0;

  // Runs at the first body bytes, when the headers are in and the announced length can be read.
  // curl reports -1 for an unknown length, which becomes nullopt for the listener.
  void start() {
    started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> total;
    if (length >= 0) total = static_cast<std::uint64_t>(length);
    // A claimed length is only a hint: reserve within reason.
    if (total) data.reserve(std::min<std::uint64_t>(*total, 256u * 1024 * 1024));
    if (events->started) events->started(total);
  }
  void flush() {
    if (pending > 0 && events->progress) events->progress(pending);
    pending = 0;
  }
};

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> download(const Config& config,
                                                               const Update& update,
                                                               const DownloadEvents& events,
                                                               std::stop_token stop) {
  // Update is a plain struct any caller can fill, so the check made in read_manifest is repeated
  // before a request goes out.
  if (!is_https_url(update.url))
    return std::unexpected("the update download address is not an HTTPS URL");
  char error_buffer[CURL_ERROR_SIZE];
  http::TransferSetup transfer;  // give up on a stalled transfer, not on a slow one
  transfer.low_speed_limit = config.stall_bytes_per_second;
  transfer.low_speed_time = config.stall_time;
  // Points at this function's own copy of the token, which lives until the transfer is over.
  transfer.stop = &stop;
  Easy easy = make_easy(config, update.url, error_buffer, transfer);
  if (!easy) return std::unexpected("network error: could not start an HTTPS request");
  DownloadSink sink;
  sink.easy = easy.get();
  sink.events = &events;
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(
      easy.get(), CURLOPT_WRITEFUNCTION,
      +[](char* data, size_t size, size_t count, void* user) -> size_t {
        auto* s = static_cast<DownloadSink*>(user);
        const size_t n = size * count;
        try {
          if (!s->started) s->start();
          s->data.insert(s->data.end(), data, data + n);
          s->pending += n;
          // With 16 KiB chunks the fourth one reaches 65536 and sends an event. A 100 KiB body
          // thus reports 64 KiB here and the remaining 36 KiB in the flush after the transfer.
          if (s->pending >= kProgressStep) s->flush();
          return n;
        } catch (...) {
          return 0;  // ends the transfer with a write error
        }
      });
  CURLcode rc = curl_easy_perform(easy.get());
  switch (rc) {
    case CURLE_OK:
      break;
    case CURLE_HTTP_RETURNED_ERROR:
      return std::unexpected("the update download from " + update.url + " answered HTTP " +
                             std::to_string(response_code(easy.get())));
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS:
      return std::unexpected("the update download from " + update.url +
                             " redirected badly: " + curl_detail(rc, error_buffer));
    case CURLE_WRITE_ERROR:
      return std::unexpected("the update download did not fit in memory");
    case CURLE_ABORTED_BY_CALLBACK:
      return std::unexpected(std::string("network error: the update download was cancelled"));
    case CURLE_OPERATION_TIMEDOUT:
      // A nonzero status means a response had begun, so the timeout is reported as a stall.
      // Without one, for instance when connecting took too long, the general network text applies.
      if (response_code(easy.get()) != 0)
        return std::unexpected("network error: the update download stalled (" +
                               curl_detail(rc, error_buffer) + ")");
      [[fallthrough]];
    default:
      return std::unexpected("network error while downloading the update: " +
                             curl_detail(rc, error_buffer));
  }
  if (!sink.started) sink.start();  // an empty body never reached the write callback
  sink.flush();
  // Tells the listener that the bytes are all here, not that they are genuine: the signature is
  // checked after this and can still fail the call.
  if (events.finished) events.finished();

  if (auto verified = minisign::verify(config.settings.pubkey, update.signature, sink.data);
      !verified)
    return std::unexpected(verified.error());
  // The explicit move is needed because a member of a local is not moved implicitly on return;
  // without it the whole program would be copied.
  return std::move(sink.data);
}

// ---- install -------------------------------------------------------------------------------

std::expected<void, std::string> install(std::span<const std::uint8_t> artifact,
                                         const std::filesystem::path& executable) {
  const std::filesystem::path folder = executable.parent_path();
  auto fail = [&](int err) {
    return std::unexpected("could not replace the program at " + executable.string() + ": " +
                           errno_text(err));
  };
  // rename cannot cross file systems, hence the same folder. mkostemp requires the six trailing X
  // characters and overwrites them in this string, so temp holds the real name afterwards.
  std::string temp = (folder / ("." + executable.filename().string() + ".update-XXXXXX")).string();
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno);

  // Anything short of the final rename leaves the old program in place.
  auto abandon = [&](int err) {
    // The error number arrives as an argument, so close and unlink may change errno without
    // spoiling the message.
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return fail(err);
  };
  const std::uint8_t* p = artifact.data();
  std::size_t left = artifact.size();
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop advances by what was accepted. An
    // interrupted call is retried, and a result of zero counts as EIO instead of looping forever.
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon(n < 0 ? errno : EIO);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // mkostemp creates the file for its owner alone and not executable. fchmod sets the exact mode,
  // which the umask does not reduce.
  if (::fchmod(fd, 0755) != 0) return abandon(errno);
  // Must precede the rename: otherwise a crash could leave the program's name on a file whose
  // contents never reached the disk.
  if (::fsync(fd) != 0) return abandon(errno);
  int rc = ::close(fd);
  // Cleared before the result is tested, so abandon does not close the number again; another
  // thread may already have been given it.
  fd = -1;
  if (rc != 0) return abandon(errno);
  // Replaces the name in one step, so the path leads to either the old file or the new one. A
  // process running the old program keeps its file open under the removed name.
  if (::rename(temp.c_str(), executable.c_str()) != 0) return abandon(errno);

  // Make the rename itself durable; the new program is in place either way.
  if (int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<std::filesystem::path, std::string> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the running program: " + ec.message());
  // The kernel appends this suffix to the link text once the file is unlinked or replaced. Without
  // the test, the caller would get a path that does not name the program's file.
  if (path.string().ends_with(" (deleted)"))
    return std::unexpected("the running program's file was replaced or removed");
  return path;
}

}  // namespace fw::updater
