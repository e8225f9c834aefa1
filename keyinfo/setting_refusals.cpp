#include "keyinfo/setting_refusals.h"

#include "keyinfo/pin_messages.h"

#include <QRegularExpression>

namespace keyinfo {

std::optional<QString> setting_refusal_message(const QString& err, const QString& number)
{
    if (const auto pin = pin_error_message(err, number))
        return pin;
    if (err.contains(QLatin1String("FIDO_ERR_UNSUPPORTED_OPTION")))
        return QStringLiteral("This key has no such setting: it does not offer it through CTAP 2.1 "
                              "authenticatorConfig.");
    // "fido2-korvex: <step>: FIDO_ERR_<NAME> (<why>)": the reason the tool gives, else the name.
    static const QRegularExpression refused(QStringLiteral(
        "(FIDO_ERR_(?:PIN_POLICY_VIOLATION|KEY_STORE_FULL|PIN_REQUIRED|PIN_NOT_SET|NOT_ALLOWED|OPERATION_DENIED|"
        "INVALID_PARAMETER))(?: \\((.*)\\))?$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = refused.match(err);
    if (!match.hasMatch())
        return std::nullopt;
    const QString why = match.captured(2).isEmpty() ? match.captured(1) : match.captured(2);
    return QStringLiteral("The key refused this setting: ") + why;
}

} // namespace keyinfo
