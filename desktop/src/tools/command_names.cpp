// Writes the page's list of command and event names (web/src/bridge/commandNames.ts) from the
// shell's command declarations. Run through the build target `command_names`.
#include <cstdio>
#include <fstream>
#include <string>

#include "lib/commands.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
    return 2;
  }
  const std::string text =
      veltora::command_names_module(veltora::shell_commands(), veltora::shell_event_names());
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
