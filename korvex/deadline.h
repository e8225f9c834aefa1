// One time limit over a whole run, whatever the key does between its answers.
#pragma once

#include "korvex/options.h"

namespace korvex {

// A captured run holds the application's window; an interactive run waits for a person to type
// a PIN or touch the key. libfido2's timeout counts per call, so a key that answers every request
// late, or sends keepalives for ever, would stretch a run without end: this limit does not reset.
constexpr unsigned captured_run_seconds = 30;
constexpr unsigned interactive_run_seconds = 600;

// Operations that ask at the terminal (a PIN, a confirmation, a touch); the rest are captured.
bool is_interactive(operation op);

// Arms the limit for op: when it passes, the program restores the terminal, prints
// "fido2-korvex: <step>: FIDO_ERR_TIMEOUT: ..." on standard error and exits with status 1.
void start_run_deadline(operation op);

} // namespace korvex
