#pragma once

namespace windows {

// "Change PIN": hands the tool's -C for the chosen device to Terminal.
void change_pin();

} // namespace windows
