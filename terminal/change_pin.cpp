#include "terminal/change_pin.h"

#include "app/device_list.h"
#include "app/pin.h"
#include "app/state.h"
#include "terminal/handoff.h"

namespace terminal {

void change_pin()
{
    const auto number = app::device_number(app::device_var());
    if (!number)
        return;
    const QString device = app::get_device_string(*number);
    if (device.isEmpty()) {
        app::report_invalid_device(app::state().root);
        return;
    }
    const Handoff handoff = hand_off_activate({app::state().FIDO2_TOKEN_CMD, QStringLiteral("-C"), device},
                                              QStringLiteral("keymoss: change PIN"));
    if (!handoff.started) {
        report_handoff_failure(handoff);
        return;
    }
    // The new PIN is typed in the terminal; the one held here is the old one from now on.
    app::forget_pin();
}

} // namespace terminal
