// The hand-over message a second launch sends: "cwd|arg0|arg1..." up to a NUL, or its escaped
// form when a part holds "|". A plain text that reads must be the message its parts build (decode
// then encode is the identity); any text that reads builds a message that reads the same; and a
// message built from parts must read back as those parts.
#include <string>
#include <vector>

#include "framework/linux/single_instance.hpp"
#include "fuzz_check.hpp"

namespace si = fw::single_instance;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  auto message = si::parse_message(text);
  const bool well_formed = !text.empty() && text.size() <= si::kMaxMessageBytes &&
                           text.find('\0') == std::string_view::npos &&
                           text.find('|') != std::string_view::npos;
  const bool escaped = !text.empty() && text.front() == si::kEscapedForm;
  if (message) {
    FUZZ_CHECK(!message->args.empty());
    std::string built = si::build_message(message->cwd, message->args);
    FUZZ_CHECK(!built.empty() && built.back() == '\0');
    built.pop_back();
    if (!escaped) FUZZ_CHECK(built == text);
    auto again = si::parse_message(built);
    FUZZ_CHECK(again && again->cwd == message->cwd && again->args == message->args);
  } else if (!escaped && text.find('\0') == std::string_view::npos) {
    // Without a NUL the only refusals are the empty text, an overlong one and no separator.
    FUZZ_CHECK(!well_formed);
  }

  // Encode then decode: the input split at NUL bytes is cwd, program path and arguments (a
  // command line never holds NUL); a '|' inside a part is escaped by the sender.
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const auto end = text.find('\0', start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (parts.size() < 2) return 0;
  const std::vector<std::string> args(parts.begin() + 1, parts.end());
  std::string built = si::build_message(parts[0], args);
  FUZZ_CHECK(!built.empty() && built.back() == '\0');
  built.pop_back();
  auto read = si::parse_message(built);
  FUZZ_CHECK(read && read->cwd == parts[0] && read->args == args);
  return 0;
}
