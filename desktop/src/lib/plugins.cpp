#include "lib/plugins.hpp"

#include <sodium.h>

#include <nlohmann/json.hpp>

#include <curl/curl.h>

namespace veltora {
namespace {

using json = nlohmann::json;

std::expected<json, std::string> plugin_entry(const fw::App& app, const char* name) {
  json all = json::parse(app.context().plugin_settings_json, nullptr, false);
  if (all.is_discarded() || !all.is_object()) return std::unexpected("the plugin settings are not a JSON object");
  auto it = all.find(name);
  if (it == all.end()) return json::object();
  return *it;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::unexpected("not valid base64");
  out.resize(len);
  return out;
}

std::expected<void, std::string> verify_pubkey(std::string_view key) {
  if (key.size() != 152) return std::unexpected("the public key must be 152 characters");
  auto file = base64_decode(key);
  if (!file) return std::unexpected("the public key is " + file.error());
  if (file->size() != 114 || (*file)[56] != '\n' || (*file)[113] != '\n')
    return std::unexpected("the public key is not a minisign public-key file");
  auto raw = base64_decode(std::string_view(*file).substr(57, 56));
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
    return std::unexpected("the public key line is not an Ed25519 minisign key");
  return {};
}

std::expected<void, std::string> verify_deep_link_settings(const json& entry) {
  if (!entry.is_object()) return std::unexpected("deep-link: settings must be an object");
  auto desktop = entry.find("desktop");
  if (desktop == entry.end()) return {};
  auto schemes = desktop->find("schemes");
  if (!desktop->is_object() || schemes == desktop->end() || !schemes->is_array())
    return std::unexpected("deep-link: desktop.schemes must be a list");
  for (const auto& s : *schemes)
    if (!s.is_string() || s.get_ref<const std::string&>().empty())
      return std::unexpected("deep-link: every scheme must be a text");
  return {};
}

fw::Plugin named(std::string name) { return fw::Plugin{std::move(name), nullptr, {}}; }

}  // namespace

std::expected<void, std::string> verify_updater_settings(std::string_view plugin_settings_json) {
  json all = json::parse(plugin_settings_json, nullptr, false);
  if (all.is_discarded() || !all.is_object())
    return std::unexpected("updater: the plugin settings are not a JSON object");
  auto it = all.find("updater");
  if (it == all.end()) return {};
  const json& up = *it;
  auto endpoints = up.find("endpoints");
  if (endpoints == up.end() || !endpoints->is_array() || endpoints->empty())
    return std::unexpected("updater: `endpoints` must list at least one URL");
  for (const auto& e : *endpoints) {
    if (!e.is_string()) return std::unexpected("updater: every endpoint must be a URL");
    CURLU* u = curl_url();
    char* scheme = nullptr;
    bool ok = curl_url_set(u, CURLUPART_URL, e.get_ref<const std::string&>().c_str(), 0) == CURLUE_OK &&
              curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              std::string_view(scheme) == "https";
    curl_free(scheme);
    curl_url_cleanup(u);
    if (!ok) return std::unexpected("updater: the endpoint " + e.get<std::string>() + " is not an HTTPS URL");
  }
  auto key = up.find("pubkey");
  if (key == up.end() || !key->is_string()) return std::unexpected("updater: `pubkey` is missing");
  if (auto r = verify_pubkey(key->get_ref<const std::string&>()); !r)
    return std::unexpected("updater: " + r.error());
  return {};
}

std::vector<fw::Plugin> shell_plugins() {
  std::vector<fw::Plugin> plugins;
  plugins.push_back(named("single-instance"));
  fw::Plugin updater = named("updater");
  updater.init = [](fw::App& app) -> std::expected<void, std::string> {
    return verify_updater_settings(app.context().plugin_settings_json);
  };
  plugins.push_back(std::move(updater));
  plugins.push_back(named("process"));
  fw::Plugin deep_link = named("deep-link");
  deep_link.init = [](fw::App& app) -> std::expected<void, std::string> {
    auto entry = plugin_entry(app, "deep-link");
    if (!entry) return std::unexpected(entry.error());
    return verify_deep_link_settings(*entry);
  };
  plugins.push_back(std::move(deep_link));
  plugins.push_back(named("opener"));
  plugins.push_back(named("clipboard"));
  plugins.push_back(named("notification"));
  plugins.push_back(named("http"));
  plugins.push_back(named("global-shortcut"));
  plugins.push_back(named("autostart"));
  return plugins;
}

}  // namespace veltora
