// Memory that holds a PIN stays out of core files and out of reach of debuggers.
#pragma once

namespace korvex {

// Environment variable that, set to 1, leaves the process dumpable for debugging.
constexpr const char *allow_core_dumps_variable = "KEYMOSS_ALLOW_CORE_DUMPS";

// Linux: the process becomes non-dumpable (no core file; processes of the same user cannot
// ptrace it or read its memory). macOS: core files are turned off. Neither reaches a child
// after exec on Linux; on macOS the limit is inherited. False when the variable above asked
// for a dumpable process or the system refused.
bool forbid_core_dumps();

} // namespace korvex
