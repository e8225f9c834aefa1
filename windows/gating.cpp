#include "windows/gating.h"

#include "keyinfo/gating.h"
#include "ui/session.h"
#include "windows/main_window.h"

#include <QPushButton>

namespace windows {

void check_passkeys_button_state()
{
    main_window().passkeys_button->setEnabled(keyinfo::passkeys_enabled(ui::session().key_info));
}

void check_fingerprint_button_state()
{
    main_window().fingerprints_button->setEnabled(keyinfo::fingerprints_enabled(ui::session().key_info));
}

void check_changepin_button_state()
{
    main_window().change_pin_button->setEnabled(keyinfo::change_pin_enabled(ui::session().key_info));
}

} // namespace windows
