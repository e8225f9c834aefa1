#include "ui/pin.h"

#include "tool/command.h"
#include "tool/pin_errors.h"
#include "ui/busy_run.h"
#include "ui/device_list.h"
#include "ui/dialogs.h"
#include "ui/state.h"

namespace ui {

PinRun run_with_pin(const QStringList& options, const QString& device, const QString& activity, bool cancellable)
{
    State& s = state();
    PinRun run{tool::command(s.FIDO2_TOKEN_CMD, options, s.PIN.value(), device), false, {}};
    {
        // Its UTF-8 is wiped as soon as it is in the run's pipe, before the run is waited for.
        tool::PinBytes input(s.PIN.value());
        tool::PendingRun started = tool::start_captured(run.argv, input.input());
        input.wipe();
        run.result = wait_for_tool(std::move(started), activity, cancellable);
    }
    run.repeats_pin = tool::repeats_pin(run.result, s.PIN.value());
    if (tool::names_pin_error(run.result.err))
        forget_pin();
    return run;
}

QString failure_text(const QString& prefix, const PinRun& run)
{
    return tool::failure_text(prefix, run.argv, run.result, run.repeats_pin);
}

QString invalid_pin_message(const QString& err)
{
    QString text = QStringLiteral("Invalid PIN provided");
    if (const auto retries = tool::pin_retries_left(err))
        text += QStringLiteral("\nPIN retries left: ") + QString::number(*retries);
    return text;
}

QString pin_auth_blocked_message()
{
    return QStringLiteral("Wrong PIN provided too many times. Reinsert the key");
}

QString pin_blocked_message(const QString& number)
{
    return QStringLiteral("The PIN of this key is blocked: it was entered wrong too many times. Only a reset "
                          "makes the key usable again, and a reset erases all its passkeys and fingerprints. "
                          "To reset it, run in a terminal: keymoss -reset -device ")
           + number;
}

std::optional<QString> pin_error_message(const QString& err, const QString& number)
{
    if (err.contains(QLatin1String("FIDO_ERR_PIN_INVALID")))
        return invalid_pin_message(err);
    if (err.contains(QLatin1String("FIDO_ERR_PIN_AUTH_BLOCKED")))
        return pin_auth_blocked_message();
    if (err.contains(QLatin1String("FIDO_ERR_PIN_BLOCKED")))
        return pin_blocked_message(number);
    return std::nullopt;
}

void forget_pin()
{
    State& s = state();
    s.PIN.drop();
    s.pin_forgotten = true;
}

QString pin_prompt_text()
{
    return QStringLiteral("Enter PIN code (enter 0000 if no PIN is set/known):");
}

QString forgotten_pin_prompt_text(const QString& device_label)
{
    return QStringLiteral("The PIN is no longer held: the key refused it, or it was changed. Enter the PIN of %1 "
                          "(enter 0000 if no PIN is set/known):")
        .arg(device_label);
}

bool pin_held(QWidget* parent)
{
    State& s = state();
    if (s.PIN.held())
        return true;
    if (!s.pin_forgotten)
        return false;
    if (!dialogs::prompt_pin(QStringLiteral("PIN Code"), forgotten_pin_prompt_text(device_var()), s.PIN, parent))
        return false;
    // Held as a choice of the combo box's device would hold it: for that device.
    s.pin_forgotten = false;
    s.pin_device = get_device_string(device_number(device_var()).value_or(QString()));
    return true;
}

bool pin_held_for(const QString& device, const QString& message, QWidget* parent)
{
    if (!pin_held(parent))
        return false;
    if (state().pin_device == device)
        return true;
    dialogs::information(QStringLiteral("PIN Code"), message, parent);
    return false;
}

QString pin_of_another_device_message(const QString& label)
{
    return QStringLiteral("The PIN held was entered for another device. Choose ") + label
           + QStringLiteral(" in the main window and enter its PIN.");
}

} // namespace ui
