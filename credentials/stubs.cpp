#include "credentials/fingerprints_window.h"
#include "credentials/passkey_discovery.h"

namespace credentials {
void on_passkeys_button_click() {}
void fingerprints() {}
} // namespace credentials
