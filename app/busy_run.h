#pragma once
#include "tool/run.h"

namespace app {

// A captured run with the busy cursor shown while it lasts.
tool::RunResult run_tool(const QStringList& argv);

} // namespace app
