// Accelerator texts from the page's shortcut settings: a text either parses to modifiers and one
// canonical key code, which formats to a text that parses back to the same accelerator, or is
// refused with a text that quotes it.
#include "framework/accelerator.hpp"

#include <algorithm>
#include <string>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto accelerator = fw::parse_accelerator(text);
  if (!accelerator) {
    const std::string prefix = "invalid accelerator \"" + std::string(text) + "\": ";
    FUZZ_CHECK(accelerator.error().starts_with(prefix));
    return 0;
  }
  FUZZ_CHECK((accelerator->modifiers & ~0xFu) == 0);
  const auto codes = fw::accelerator_key_codes();
  FUZZ_CHECK(std::find(codes.begin(), codes.end(), accelerator->key) != codes.end());

  const std::string formatted = fw::format_accelerator(*accelerator);
  auto again = fw::parse_accelerator(formatted);
  FUZZ_CHECK(again && *again == *accelerator);
  FUZZ_CHECK(fw::format_accelerator(*again) == formatted);
  return 0;
}
