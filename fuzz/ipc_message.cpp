// The page's IPC message as JSON text: every message is either refused with one of the
// envelope's texts (never echoing the key) or becomes a command with an object of arguments.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "framework/ipc.hpp"
#include "fuzz_check.hpp"

namespace {

// 64 hex digits, like a real launch key; the seeds and the dictionary carry it.
constexpr std::string_view kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

bool is_envelope_refusal(const std::string& text) {
  return text == "malformed IPC message" || text == "IPC message without a key" ||
         text == "IPC message with an invalid key" || text == "IPC message without a command name" ||
         text == "IPC message arguments must be an object";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto message = fw::parse_ipc_message(text, kKey);
  if (!message) {
    // Refusals are H2's depth limit or one of the envelope's texts; none quotes the key.
    FUZZ_CHECK(!message.error().empty());
    FUZZ_CHECK(message.error().find(kKey) == std::string::npos);
    FUZZ_CHECK(is_envelope_refusal(message.error()) ||
               message.error().find("IPC message") != std::string::npos);
    return 0;
  }
  // Accepted: the text was an object with this key, a non-empty command and object arguments.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  FUZZ_CHECK(!doc.is_discarded() && doc.is_object());
  FUZZ_CHECK(doc.contains("key") && doc["key"].is_string() && doc["key"].get<std::string>() == kKey);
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
