#pragma once

namespace windows {

// "Passkeys": lists relying parties and their credentials, then opens the passkeys window.
void on_passkeys_button_click();

} // namespace windows
