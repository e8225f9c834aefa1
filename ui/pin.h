#pragma once
#include <QString>
#include <QStringList>

#include "tool/run.h"
#include "ui/session.h"

class QWidget;

namespace ui {

// One captured run of the tool with the PIN given: its argument list, whether its standard error
// repeats that PIN (then it is kept out of error boxes) and its result.
struct PinRun {
    QStringList argv;
    bool repeats_pin = false;
    tool::RunResult result;
};

// Runs the tool with options, the PIN option for pin and the device string as ui::run_tool does;
// the PIN travels on the tool's standard input. A PIN that the key refused or blocked is forgotten
// afterwards, so that it is never sent again.
PinRun run_with_pin(GivenPin& pin, const QStringList& options, const QString& device, const QString& activity,
                    bool cancellable = false);

// "<prefix>: <failure description>", then "Output: " and what of the standard error may be shown,
// its advice in the window's words.
QString failure_text(const QString& prefix, const PinRun& run);

// Drops the PIN held, because it is wrong or no longer the key's, until the next device choice.
void forget_pin(GivenPin& pin);

// Whether a PIN is held. When it was forgotten (refused, or changed in a terminal), the "PIN Code"
// prompt naming chosen_label (the combo box's device) asks for it at once, and its answer is held
// as a choice of that device would hold it; after a cancelled prompt, here or at the selection,
// nothing is said.
bool pin_held(GivenPin& pin, const QString& chosen_label, QWidget* parent);

// Whether a PIN is held for this device string: as pin_held, and when the PIN was entered for
// another device, the information box with message says so instead (a key would count a PIN
// meant for another as a wrong try).
bool pin_held_for(GivenPin& pin, const QString& device, const QString& chosen_label, const QString& message,
                  QWidget* parent);

} // namespace ui
