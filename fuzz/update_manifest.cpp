// The update manifest from the network, and the semantic versions it announces. A manifest is
// refused with a text naming the endpoint, says there is nothing newer, or yields an update whose
// version is newer than the running one, with an HTTPS URL and a signature text taken from it.
// Version precedence is a total order.
#include <curl/curl.h>

#include <nlohmann/json.hpp>
#include <string>

#include "framework/updater.hpp"
#include "fuzz_check.hpp"

namespace up = fw::updater;

namespace {

bool https_with_host(const std::string& url) {
  CURLU* u = curl_url();
  char* scheme = nullptr;
  char* host = nullptr;
  const bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                  curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                  curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                  std::string_view(scheme) == "https" && *host != '\0';
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  static const up::Config config = [] {
    up::Config c;
    c.current_version = "0.3.31";
    c.target = "linux-x86_64";
    return c;
  }();

  auto update = up::read_manifest(text, "https://updates.example.invalid/latest.json", config);
  if (!update) {
    FUZZ_CHECK(update.error().find("endpoint") != std::string::npos);
  } else if (*update) {
    const auto& u = **update;
    auto announced = up::parse_version(u.version);
    FUZZ_CHECK(announced && up::compare(*announced, *up::parse_version("0.3.31")) > 0);
    FUZZ_CHECK(u.current_version == "0.3.31");
    FUZZ_CHECK(https_with_host(u.url));
    FUZZ_CHECK(!u.signature.empty());
    auto doc = nlohmann::json::parse(text, nullptr, false);
    FUZZ_CHECK(doc.is_object());
    const auto& entry = doc["platforms"]["linux-x86_64"];
    FUZZ_CHECK(entry["url"] == u.url && entry["signature"] == u.signature);
    FUZZ_CHECK(doc["version"] == u.version);
  }

  // The input as versions: one per line, compared pairwise.
  std::vector<up::Version> versions;
  for (std::size_t start = 0; start <= text.size() && versions.size() < 8;) {
    const auto end = text.find('\n', start);
    auto v =
        up::parse_version(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (v) {
      for (const auto& id : v->pre_release) FUZZ_CHECK(!id.empty());
      versions.push_back(std::move(*v));
    } else {
      FUZZ_CHECK(v.error().find("is not a semantic version") != std::string::npos);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (const auto& a : versions) {
    FUZZ_CHECK(up::compare(a, a) == 0);
    for (const auto& b : versions) {
      const int ab = up::compare(a, b);
      FUZZ_CHECK(ab == -up::compare(b, a));
      for (const auto& c : versions)
        if (ab <= 0 && up::compare(b, c) <= 0) FUZZ_CHECK(up::compare(a, c) <= 0);
    }
  }

  // The settings entry that carries the endpoints and the key.
  auto settings = up::parse_settings(text);
  if (!settings)
    FUZZ_CHECK(settings.error().starts_with("updater: "));
  else if (*settings)
    FUZZ_CHECK(!(*settings)->endpoints.empty());
  return 0;
}
