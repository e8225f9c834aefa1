#pragma once
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include "tool/held_pin.h"

namespace ui {

// Program-wide state: alive from start-up to exit, touched only by the user-interface thread.
struct State {
    QString FIDO2_TOKEN_CMD;
    // Held in one wiped buffer, never in a QString (tool/held_pin.h).
    tool::HeldPin PIN;
    // True when PIN was dropped because the key refused it or it was changed, not by a cancelled prompt.
    bool pin_forgotten = false;
    QStringList device_strings;
    // What the last listing that found no key said on standard error (why keys may be missing).
    QString device_hint;
    QPointer<QWidget> root;
    QPointer<QComboBox> device_combobox;
    QPointer<QLabel> device_hint_label;   // under the combo box; hidden while there is no hint
    QPointer<QTreeWidget> tree;
    QPointer<QPushButton> passkeys_button;
    QPointer<QPushButton> change_pin_button;
    QPointer<QPushButton> fingerprints_button;
    // The device string PIN was entered for; the PIN is sent to no other device.
    QString pin_device;
    // Set once the program is ending during a handler (ui/handler_guard.h).
    bool program_ending = false;
};

State& state();

// The combo box's current text, typed or chosen.
QString device_var();

} // namespace ui
