#pragma once
#include <QString>
#include <QStringList>
#include <optional>

#include "tool/run.h"

class QWidget;

namespace ui {

// One captured run of the tool with the PIN held now: its argument list, whether its standard
// error repeats that PIN (then it is kept out of error boxes) and its result.
struct PinRun {
    QStringList argv;
    bool repeats_pin = false;
    tool::RunResult result;
};

// Runs the tool with options, the PIN option and the device string as ui::run_tool does; the PIN
// travels on the tool's standard input. A PIN that the key refused or blocked is forgotten
// afterwards, so that it is never sent again.
PinRun run_with_pin(const QStringList& options, const QString& device, const QString& activity,
                    bool cancellable = false);

// "<prefix>: <failure description>", then "Output: " and what of the standard error may be shown.
QString failure_text(const QString& prefix, const PinRun& run);

// "Invalid PIN provided", with the retries left on a line of its own when err names them.
QString invalid_pin_message(const QString& err);
QString pin_auth_blocked_message();
// The key blocked its PIN for good; number is the device number the reset command names.
QString pin_blocked_message(const QString& number);

// The message for a run whose standard error names a PIN error, or nullopt when it names none.
std::optional<QString> pin_error_message(const QString& err, const QString& number);

// Drops the PIN held, because it is wrong or no longer the key's, until the next device choice.
void forget_pin();

// The device selection's prompt text, and the prompt that asks for a forgotten PIN in place.
QString pin_prompt_text();
QString forgotten_pin_prompt_text(const QString& device_label);

// Whether a PIN is held. When it was forgotten (refused, or changed in a terminal), the "PIN Code"
// prompt naming the combo box's device asks for it at once, and its answer is held as a device
// selection would hold it; after a cancelled prompt, here or at the selection, nothing is said.
bool pin_held(QWidget* parent);

// Whether a PIN is held for this device string: as pin_held, and when the PIN was entered for
// another device, the information box with message says so instead (a key would count a PIN
// meant for another as a wrong try).
bool pin_held_for(const QString& device, const QString& message, QWidget* parent);
// That box's text for a device the main window names by label.
QString pin_of_another_device_message(const QString& label);

} // namespace ui
