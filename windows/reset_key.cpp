#include "windows/reset_key.h"

#include "ui/device_list.h"
#include "ui/dialogs.h"
#include "ui/handler_wait.h"
#include "ui/pin.h"
#include "ui/session.h"
#include "windows/device_view.h"
#include "windows/handoff_failure.h"
#include "windows/main_window.h"

namespace windows {

void reset_key()
{
    const auto key = key_to_act_on();
    if (!key)
        return;
    const QString device = key->device;
    if (device.isEmpty()) {
        ui::report_invalid_device(ui::root());
        return;
    }
    const QString text =
        QStringLiteral(
            "Resetting %1 erases every passkey and every fingerprint on it, and its PIN. Sites and "
            "computers that you sign in to with these passkeys will no longer accept the key. This cannot be "
            "undone.\n\nThe reset goes on in a terminal window: there you type \"reset\", unplug the key, plug it "
            "in again and touch it.\n\nReset the key?")
            .arg(key->label);
    if (!dialogs::question(QStringLiteral("Reset Key"), text, ui::root()))
        return;
    const terminal::Handoff handoff = terminal::hand_off_activate(
        {ui::session().FIDO2_TOKEN_CMD, QStringLiteral("-R"), device}, QStringLiteral("keymoss: reset key"));
    if (!handoff.started) {
        report_handoff_failure(handoff);
        return;
    }
    // A reset key has no PIN; whatever is held here is not its PIN from now on.
    ui::forget_pin(ui::session().pin);
    offer_read_again();
}

} // namespace windows
