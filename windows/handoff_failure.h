#pragma once
#include "terminal/handoff.h"

namespace windows {

// The "Error" box for a hand-off that could not be started.
void report_handoff_failure(const terminal::Handoff& handoff);

} // namespace windows
