// The generated application context: configuration, window records, resolved access rules and the
// embedded front end, built once on the context thread.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace veltora {

struct ContextInputs {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view dev_server_url;
  std::string_view capability_list;
  std::span<const std::string_view> capability_files;
  std::string_view plugin_settings;
  fw::ScopeOrigins origins;
  const fw::EmbeddedFileTable* assets = nullptr;
};

// The inputs compiled into this build.
ContextInputs built_in_context_inputs(const fw::EmbeddedFileTable* assets);

// The two window records, `main` then `quickadd`.
std::vector<fw::WindowRecord> window_records();

// Parses and resolves everything; any value that does not parse fails the whole context.
std::expected<fw::Context, std::string> generate_context(const ContextInputs& inputs);

// Runs `generate_context` on a thread with an 8 MiB stack and joins it at once. A thread that
// cannot start or fails ends the process with exit code 101.
fw::Context generate_context_on_thread(const ContextInputs& inputs);

}  // namespace veltora
