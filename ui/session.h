#pragma once
#include "keyinfo/info_rows.h"
#include "tool/held_pin.h"

#include <QString>
#include <QStringList>

namespace ui {

// The PIN the user gave at the last device choice, held for that device only.
struct GivenPin {
    // Held in one wiped buffer, never in a QString (tool/held_pin.h).
    tool::HeldPin PIN;
    // The device string PIN was entered for; the PIN is sent to no other device.
    QString device;
    // True when PIN was dropped because the key refused it or it was changed, not by a cancelled prompt.
    bool forgotten = false;
};

// The values of one session with the program: alive from start-up to exit, touched only by the
// user-interface thread. The widgets belong to their windows.
struct Session {
    QString FIDO2_TOKEN_CMD;
    GivenPin pin;
    QStringList device_strings;
    // What the last listing that found no key said on standard error (why keys may be missing).
    QString device_hint;
    // The chosen key's information: the main window's table shows these rows, and the button
    // gating and the Key menu read them.
    keyinfo::Rows key_info;
    // The device string whose information the table shows (empty: none since the last listing).
    // Handlers that act on "the key" act on it, whatever the combo box's text says meanwhile.
    QString shown_device;
    // Set once the program is ending during a handler (ui/handler_wait.h).
    bool program_ending = false;
};

Session& session();

// Every value back to its start, with the tool at tool_path: what start-up begins with.
void reset_session(const QString& tool_path);

} // namespace ui
