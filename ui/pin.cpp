#include "ui/pin.h"

#include "tool/command.h"
#include "tool/pin_errors.h"
#include "ui/busy_run.h"
#include "ui/dialogs.h"
#include "ui/state.h"

namespace ui {

PinRun run_with_pin(const QStringList& options, const QString& device, const QString& activity, bool cancellable)
{
    State& s = state();
    PinRun run{tool::command(s.FIDO2_TOKEN_CMD, options, s.PIN, device), s.PIN, {}};
    run.result = run_tool(run.argv, activity, cancellable, tool::pin_input(run.pin));
    if (tool::names_pin_error(run.result.err))
        forget_pin();
    return run;
}

QString failure_text(const QString& prefix, const PinRun& run)
{
    return tool::failure_text(prefix, run.argv, run.result, run.pin);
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
    s.PIN.reset();
    s.pin_forgotten = true;
}

bool pin_held(QWidget* parent)
{
    const State& s = state();
    if (s.PIN)
        return true;
    if (s.pin_forgotten)
        dialogs::information(QStringLiteral("PIN Code"),
                             QStringLiteral("The PIN is no longer held: the key refused it, or it was changed. "
                                            "Choose the device again and enter its PIN."),
                             parent);
    return false;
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
