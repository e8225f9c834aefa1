#include "windows/change_pin.h"

#include "ui/device_list.h"
#include "ui/handler_wait.h"
#include "ui/pin.h"
#include "ui/session.h"
#include "windows/device_view.h"
#include "windows/handoff_failure.h"
#include "windows/main_window.h"

namespace windows {

void change_pin()
{
    const auto key = key_to_act_on();
    if (!key)
        return;
    const QString device = key->device;
    if (device.isEmpty()) {
        ui::report_invalid_device(ui::root());
        return;
    }
    const terminal::Handoff handoff = terminal::hand_off_activate(
        {ui::session().FIDO2_TOKEN_CMD, QStringLiteral("-C"), device}, QStringLiteral("keymoss: change PIN"));
    if (!handoff.started) {
        report_handoff_failure(handoff);
        return;
    }
    // The new PIN is typed in the terminal; the one held here is the old one from now on.
    ui::forget_pin(ui::session().pin);
    offer_read_again();
}

} // namespace windows
