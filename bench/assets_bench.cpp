// Serving the embedded front end: the main script (the largest file) and the page, decompressed
// afresh per request as the file server does.
#include <benchmark/benchmark.h>

#include <string>

#include "framework/assets.hpp"

namespace {

std::string largest_script() {
  const auto& table = veltora::generated::embedded_files();
  std::string key;
  std::size_t size = 0;
  for (const auto& f : table.files) {
    std::string_view k = f.key;
    if (k.ends_with(".js") && f.content.size() > size) {
      size = f.content.size();
      key = std::string(k);
    }
  }
  return key;
}

void serve(benchmark::State& state, std::string url) {
  const auto& table = veltora::generated::embedded_files();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = fw::serve_embedded(table, url);
    if (!r) state.SkipWithError(r.error().c_str());
    bytes = r ? r->body.size() : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_ServeMainScript(benchmark::State& state) {
  serve(state, "app://localhost" + largest_script());
}
void BM_ServePage(benchmark::State& state) { serve(state, "app://localhost/"); }

BENCHMARK(BM_ServeMainScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServePage)->Unit(benchmark::kMicrosecond);

}  // namespace
