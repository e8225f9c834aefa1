#include "keyinfo/pin_messages.h"

#include "tool/pin_errors.h"

namespace keyinfo {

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
                          "To reset it, choose Device [%1] in the main window, then Key > Reset Key\u2026")
        .arg(number);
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

QString pin_of_another_device_message(const QString& label)
{
    return QStringLiteral("The PIN held was entered for another device. Choose ") + label
           + QStringLiteral(" in the main window and enter its PIN.");
}

} // namespace keyinfo
