#pragma once
#include <thread>

namespace windows {

// Starts reading the system's font configuration on a second thread. Call it before the
// application object is made and join the thread before the first widget exists: the two then
// overlap, where otherwise the first widget that measures text would read it on the main thread.
// Where Qt does not use fontconfig, the thread is empty.
std::jthread warm_up_fonts();

} // namespace windows
