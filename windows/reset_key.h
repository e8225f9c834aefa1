#pragma once

namespace windows {

// "Reset Key…": asks in the window, naming what a reset erases (default No), then hands
// fido2-korvex -R and the device string to a terminal window, where the user plugs the key out and
// in and touches it. After the hand-off the PIN held is forgotten. Without a device number in the
// combo box it does nothing; a number without a device string gives the invalid-device box.
void reset_key();

} // namespace windows
