#pragma once

namespace windows {

// Each sets its button from the key's information (ui::session().key_info), as the table shows it.
void check_passkeys_button_state();
void check_fingerprint_button_state();
void check_changepin_button_state();

} // namespace windows
