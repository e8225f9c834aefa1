#pragma once
#include "keyinfo/gating.h"
#include "keyinfo/info_rows.h"

namespace windows {

// The rows of the information table as shown now.
keyinfo::Rows table_rows();

// Each sets its button from the rows of the information table.
void check_passkeys_button_state();
void check_fingerprint_button_state();
void check_changepin_button_state();

} // namespace windows
