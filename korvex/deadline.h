// One time limit over a whole run, whatever the key does between its answers.
#pragma once

#include "korvex/options.h"

#include <chrono>
#include <cstdint>

namespace korvex {

// A captured run holds the application's window; an interactive run waits for a person to type
// a PIN or touch the key. libfido2's timeout counts per call, so a key that answers every request
// late, or sends keepalives for ever, would stretch a run without end: this limit does not reset.
constexpr unsigned captured_run_seconds = 30;
constexpr unsigned interactive_run_seconds = 600;
// A listing of many entries on a slow key may run longer than captured_run_seconds: its limit
// grows with the entries (extend_run_deadline), never past this. The application waits for a
// listing a little longer than this.
constexpr unsigned listing_run_max_seconds = 1800;

// Operations that ask at the terminal (a PIN, a confirmation, a touch); the rest are captured.
bool is_interactive(operation op);

// Arms the limit for op: when it passes, the program restores the terminal, prints
// "fido2-korvex: <step>: FIDO_ERR_TIMEOUT: ..." on standard error and exits with status 1.
void start_run_deadline(operation op);

// Moves the limit to `more` from now, when that is later, but never past listing_run_max_seconds
// after the start.
void extend_run_deadline(std::chrono::milliseconds more);

// libfido2 spends one timeout over a whole enumeration (every request of it). The timeout for
// enumerating `entries` entries on a key that took `measured` for `measured_requests` requests:
// the usual per-call timeout plus a few times the key's own pace for each request the
// enumeration sends, at most listing_run_max_seconds.
std::chrono::milliseconds enumeration_timeout(std::uint64_t entries, std::chrono::milliseconds measured,
                                              unsigned measured_requests);

} // namespace korvex
