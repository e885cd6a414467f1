// The other half of fetch_bytes's floor: a direct libcurl download of a URL into one buffer,
// allocated once, on one handle that keeps its connection. Nothing of the program is linked in.
//
//   bench_curl_get URL RUNS   one warm-up GET, then RUNS timed ones; prints the median ms
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<std::vector<char>*>(user);
  sink.insert(sink.end(), data, data + size * count);
  return size * count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_curl_get URL RUNS\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[2]));
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* h = curl_easy_init();
  if (!h) return 1;
  std::vector<char> body;
  curl_easy_setopt(h, CURLOPT_URL, argv[1]);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  std::vector<double> times;
  for (int i = 0; i <= runs; i++) {
    body.clear();  // keeps the buffer: it is allocated by the warm-up
    const auto t0 = std::chrono::steady_clock::now();
    const CURLcode code = curl_easy_perform(h);
    const auto t1 = std::chrono::steady_clock::now();
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK || status != 200) {
      std::fprintf(stderr, "bench_curl_get: %s, status %ld\n", curl_easy_strerror(code), status);
      return 1;
    }
    if (i > 0) times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  curl_easy_cleanup(h);
  curl_global_cleanup();
  std::sort(times.begin(), times.end());
  std::printf("%.3f\n", times[times.size() / 2]);
  return 0;
}
