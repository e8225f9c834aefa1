#pragma once

namespace windows {

// The key's CTAP 2.1 settings from the Key menu's Settings: captured runs of fido2-korvex -S with
// the PIN on standard input, for the device in the combo box; the information table is read again
// after a change. Each checks, returning early, the device number, its device string and that a
// PIN answer is held.
void toggle_always_uv();     // -S -u on|off, the opposite of what the table shows
void raise_min_pin_length(); // asks for the length and the relying parties, then -S -l LEN [-r RPIDS]
void require_new_pin();      // asks first, then -S -f

} // namespace windows
