// Which way a command name from a page goes. A dotted name ("opener.open_url") is a framework
// command: a plugin or the framework serves it, and only when the access rules grant it to the
// calling window. A bare name ("load_token") is an application command and goes to the
// application's invoke handler, which answers "Command <name> not found" for names it does not
// know. (acl.hpp's is_framework_command asks something else: whether a dotted name is one the
// framework knows.)
#pragma once

#include <string_view>

namespace fw {

inline constexpr bool routes_to_framework(std::string_view name) {
  return name.find('.') != std::string_view::npos;
}

}  // namespace fw
