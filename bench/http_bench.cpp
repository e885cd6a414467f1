// The HTTP facility (the http plugin's commands over its request engine) against a direct libcurl
// GET, both against the same loopback server in one run: a 10 MiB body, and the round trip of a
// small request. The plugin is driven the way the router calls it; the benchmark thread plays
// the UI thread, so every answer makes the same hop to it that it makes in the program.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "framework/http_curl.hpp"
#include "framework/plugins/http_plugin.hpp"
#include "support/fake_app.hpp"
#include "support/loopback_http_server.hpp"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBigSize = std::size_t{10} << 20;
constexpr std::size_t kSmallSize = 64;
constexpr double kGoalRatio = 1.20;

// ---- the loopback server ----------------------------------------------------------------------

class Server {
 public:
  Server()
      : big_(testsupport::http_response(200, "OK", {{"Content-Type", "application/octet-stream"}},
                                        pattern(kBigSize))),
        small_(testsupport::http_response(200, "OK", {{"Content-Type", "application/json"}},
                                          small_body())),
        server_([this](const testsupport::HttpRequest& req, testsupport::HttpConnection& c) {
          if (req.target == "/big")
            c.write(big_);
          else if (req.target == "/small")
            c.write(small_);
          else
            c.write(testsupport::http_response(404, "Not Found"));
        }) {}

  std::string url(std::string_view path) const { return server_.url(path); }
  std::string origin() const { return server_.origin(); }

 private:
  static std::string pattern(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + 7) & 0xff);
    return out;
  }
  static std::string small_body() {
    std::string body = R"({"ok":true,"pad":")";
    body.append(kSmallSize - body.size() - 2, 'x');
    return body + "\"}";
  }

  std::string big_, small_;
  testsupport::LoopbackHttpServer server_;  // last: its threads read the responses above
};

// What a client received. The direct GET copies curl's bytes into one buffer, allocated once; the
// plugin's chunks arrive as buffers of their own and are kept as they are. Either way the caller
// ends up owning the whole body, with no copy beyond the one each client needs.
struct Body {
  std::vector<std::uint8_t> bytes;
  std::vector<std::vector<std::uint8_t>> chunks;

  void clear() {
    bytes.clear();
    chunks.clear();
  }
  std::size_t size() const {
    std::size_t n = bytes.size();
    for (const auto& c : chunks) n += c.size();
    return n;
  }
};

// ---- the plugin, driven as the router drives it ------------------------------------------------

// The benchmark thread plays the UI thread: posted work runs when it pumps.
using UiApp = veltora::testing::FakeApp;

class PluginClient {
 public:
  explicit PluginClient(const std::string& origin) {
    fw::UrlScope scope;
    scope.allow.push_back(origin + "/*");
    scopes_.push_back(std::move(scope));
    if (plugin_.init) (void)plugin_.init(app_);
  }

  // The page's sequence for one GET: fetch, send, then body reads until the empty chunk. The
  // chunks land in `body`; answers the status.
  std::expected<long, std::string> get(const std::string& url, Body& body) {
    auto rid_answer = call(
        "http.fetch", R"({"url":")" + url + R"(","method":"GET","headers":[],"bodyBase64":null})");
    if (!rid_answer) return std::unexpected(rid_answer.error());
    const std::string rid = rid_answer->json;
    const std::string rid_args = R"({"rid":)" + rid + "}";
    auto head = call("http.fetch_send", rid_args);
    if (!head) return std::unexpected(head.error());
    for (;;) {
      auto chunk = call("http.fetch_read_body", rid_args);
      if (!chunk) return std::unexpected(chunk.error());
      if (!chunk->bytes) return std::unexpected(std::string("a body chunk was not raw bytes"));
      if (chunk->bytes->empty()) break;
      body.chunks.push_back(std::move(*chunk->bytes));
    }
    const auto at = head->json.find("\"status\":");
    return at == std::string::npos ? 0 : std::stol(head->json.substr(at + 9));
  }

  // The page's one command for a small request: http.request answers the head with the body.
  std::expected<long, std::string> request(const std::string& url, Body& body) {
    auto answer = call("http.request", R"({"url":")" + url +
                                           R"(","method":"GET","headers":[],"bodyBase64":null,)"
                                           R"("handle":"bench"})");
    if (!answer) return std::unexpected(answer.error());
    auto parsed = nlohmann::json::parse(answer->json, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("bodyText"))
      return std::unexpected(std::string("http.request answered no inline body"));
    const auto& text = parsed["bodyText"].get_ref<const std::string&>();
    body.bytes.assign(text.begin(), text.end());
    return parsed["status"].get<long>();
  }

 private:
  fw::Reply call(const std::string& command, std::string args_json) {
    std::optional<fw::Reply> reply;
    fw::Invocation inv{"main", command, std::move(args_json), scopes_,
                       [&reply](fw::Reply r) { reply = std::move(r); }};
    plugin_.commands.at(command)(app_, inv);
    if (!app_.run_until([&] { return reply.has_value(); }, 30s))
      return std::unexpected(command + ": no answer within 30 s");
    return std::move(*reply);
  }

  UiApp app_;
  fw::Plugin plugin_ = fw::make_http_plugin();
  std::vector<fw::UrlScope> scopes_;
};

// ---- the direct libcurl GET --------------------------------------------------------------------

class DirectCurl {
 public:
  DirectCurl() {
    fw::http::ensure_curl_initialised();
    handle_ = curl_easy_init();
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &DirectCurl::on_body);
  }
  ~DirectCurl() { curl_easy_cleanup(handle_); }
  DirectCurl(const DirectCurl&) = delete;
  DirectCurl& operator=(const DirectCurl&) = delete;

  // One GET on the same handle (its connection is kept); the bytes land in `body.bytes`.
  std::expected<long, std::string> get(const std::string& url, Body& body) {
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &body.bytes);
    const CURLcode code = curl_easy_perform(handle_);
    if (code != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(code)));
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

 private:
  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& sink = *static_cast<std::vector<std::uint8_t>*>(user);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    sink.insert(sink.end(), bytes, bytes + size * count);
    return size * count;
  }

  CURL* handle_ = nullptr;
};

// ---- the benchmarks ----------------------------------------------------------------------------

Server* g_server = nullptr;
PluginClient* g_plugin = nullptr;
DirectCurl* g_curl = nullptr;

template <class Client>
void fetch(benchmark::State& state, Client& client, const char* path, std::size_t expected) {
  const std::string url = g_server->url(path);
  Body body;
  body.bytes.reserve(expected + 1);
  for (auto _ : state) {
    body.clear();
    auto status = client.get(url, body);
    if (!status) {
      state.SkipWithError(status.error().c_str());
      break;
    }
    if (*status != 200 || body.size() != expected) {
      state.SkipWithError(("unexpected answer: status " + std::to_string(*status) + ", " +
                           std::to_string(body.size()) + " bytes")
                              .c_str());
      break;
    }
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expected));
}

void BM_Plugin_10MiB(benchmark::State& s) { fetch(s, *g_plugin, "/big", kBigSize); }
void BM_Curl_10MiB(benchmark::State& s) { fetch(s, *g_curl, "/big", kBigSize); }
void BM_Plugin_Small(benchmark::State& s) { fetch(s, *g_plugin, "/small", kSmallSize); }
void BM_Curl_Small(benchmark::State& s) { fetch(s, *g_curl, "/small", kSmallSize); }

// The same small request as one http.request command.
struct OneCommand {
  PluginClient& client;
  std::expected<long, std::string> get(const std::string& url, Body& body) {
    return client.request(url, body);
  }
};
void BM_PluginRequest_Small(benchmark::State& s) {
  OneCommand one{*g_plugin};
  fetch(s, one, "/small", kSmallSize);
}

// The work happens on other threads: wall-clock time is the measure.
BENCHMARK(BM_Plugin_10MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Curl_10MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Plugin_Small)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Curl_Small)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PluginRequest_Small)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The usual table, then the two comparisons with their goal. With repetitions the medians are
// compared, otherwise the single runs.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !single) continue;
      seconds_[run.run_name.function_name] =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }

  void print_summary() const {
    std::printf("\n");
    const auto pair = [&](const char* plugin, const char* curl) {
      auto p = seconds_.find(plugin), c = seconds_.find(curl);
      if (p == seconds_.end() || c == seconds_.end())
        return std::optional<std::pair<double, double>>();
      return std::optional(std::pair(p->second, c->second));
    };
    if (auto big = pair("BM_Plugin_10MiB", "BM_Curl_10MiB")) {
      const auto [p, c] = *big;
      const double mb = static_cast<double>(kBigSize) / 1e6;
      std::printf(
          "HTTP facility, 10 MiB response: plugin %.1f ms (%.0f MB/s), direct libcurl %.1f ms "
          "(%.0f MB/s), ratio %.2f (goal <= %.2f)\n",
          p * 1e3, mb / p, c * 1e3, mb / c, p / c, kGoalRatio);
    }
    if (auto small = pair("BM_Plugin_Small", "BM_Curl_Small")) {
      const auto [p, c] = *small;
      std::printf(
          "HTTP facility, small request round trip (%zu-byte body): plugin %.1f us, direct libcurl "
          "%.1f us, overhead %+.1f us per request, ratio %.2f (goal <= %.2f)\n",
          kSmallSize, p * 1e6, c * 1e6, (p - c) * 1e6, p / c, kGoalRatio);
    }
    if (auto one = pair("BM_PluginRequest_Small", "BM_Curl_Small")) {
      const auto [p, c] = *one;
      std::printf(
          "HTTP facility, small request as one http.request command: plugin %.1f us, direct "
          "libcurl %.1f us, ratio %.2f (goal <= 1.50)\n",
          p * 1e6, c * 1e6, p / c);
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto server = std::make_unique<Server>();
  auto plugin = std::make_unique<PluginClient>(server->origin());
  auto curl = std::make_unique<DirectCurl>();
  g_server = server.get();
  g_plugin = plugin.get();
  g_curl = curl.get();

  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_summary();
  benchmark::Shutdown();

  // Clients before the server, whose connection threads they may still hold open.
  curl.reset();
  plugin.reset();
  server.reset();
  return 0;
}
