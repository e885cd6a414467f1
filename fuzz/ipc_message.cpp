// The page's IPC message as JSON text: every message is either refused with one of the
// envelope's texts (never echoing the key) or becomes a command with an object of arguments.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "framework/ipc.hpp"
#include "fuzz_check.hpp"

namespace {

// 64 hex digits, like a real launch key; the seeds and the dictionary carry it.
constexpr std::string_view kKey =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// A page can nest arguments far deeper than the length limit of a fuzz input allows: a leading
// 0xFE byte and a count N wrap the rest of the input, as the arguments, in N * 512 arrays.
std::string amplified(std::string_view text) {
  if (text.size() < 2 || static_cast<unsigned char>(text[0]) != 0xFE) return std::string(text);
  const std::size_t depth = static_cast<std::size_t>(static_cast<unsigned char>(text[1])) * 512;
  std::string out = R"({"key":")" + std::string(kKey) + R"(","cmd":"x","args":{"a":)";
  out.append(depth, '[').append(text.substr(2)).append(depth, ']').append("}}");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string owned = amplified(fuzz::as_text(data, size));
  const std::string_view text = owned;
  auto message = fw::parse_ipc_message(text, kKey);
  if (!message) {
    // The envelope's texts, or the refusal of arguments nested too deeply; none quotes the key.
    FUZZ_CHECK(!message.error().empty());
    FUZZ_CHECK(message.error().find(kKey) == std::string::npos);
    return 0;
  }
  // Accepted: the text was an object with this key, a non-empty command and object arguments.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  FUZZ_CHECK(!doc.is_discarded() && doc.is_object());
  FUZZ_CHECK(doc.contains("key") && doc["key"].is_string() &&
             doc["key"].get<std::string>() == kKey);
  FUZZ_CHECK(!message->cmd.empty() && doc["cmd"].is_string() &&
             doc["cmd"].get<std::string>() == message->cmd);
  auto args = nlohmann::json::parse(message->args_json, nullptr, false);
  FUZZ_CHECK(!args.is_discarded() && args.is_object());
  if (!doc.contains("args") || doc["args"].is_null()) {
    FUZZ_CHECK(message->args_json == "{}");
  } else {
    FUZZ_CHECK(args == doc["args"]);
  }

  // The script-value channel builds the same envelope; its checks must agree with the text's.
  fw::IpcEnvelope envelope;
  envelope.is_object = true;
  envelope.key = std::string(kKey);
  envelope.cmd = message->cmd;
  envelope.args = fw::IpcEnvelope::Args::kObject;
  envelope.args_json = message->args_json;
  auto again = fw::check_ipc_envelope(std::move(envelope), kKey);
  FUZZ_CHECK(again && again->cmd == message->cmd && again->args_json == message->args_json);
  return 0;
}
