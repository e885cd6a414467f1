// The framework's own diagnostics on standard error. The product names its lines: the builder
// sets the prefix from the context's branding.
#pragma once

#include <string>
#include <string_view>

namespace fw {

// Sets the text that starts every line (safe from any thread).
void set_log_prefix(std::string prefix);

// Writes "<prefix> <text>" and a line feed to standard error (safe from any thread).
void log_line(std::string_view text);

}  // namespace fw
