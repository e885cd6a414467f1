#include "lib/shell.hpp"

// The executable's entry: everything happens in the run routine.
[[noreturn]] static void app_entry() { veltora::run(); }

int main() { app_entry(); }
