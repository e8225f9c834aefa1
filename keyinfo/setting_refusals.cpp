#include "keyinfo/setting_refusals.h"

#include "keyinfo/pin_messages.h"
#include "keyinfo/window_words.h"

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
    static const QRegularExpression refused(
        QStringLiteral(
            "(FIDO_ERR_(?:PIN_POLICY_VIOLATION|KEY_STORE_FULL|PIN_REQUIRED|PIN_NOT_SET|NOT_ALLOWED|OPERATION_DENIED|"
            "INVALID_PARAMETER))(?: \\((.*)\\))?$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = refused.match(err);
    if (!match.hasMatch())
        return std::nullopt;
    const QString why = match.captured(2).isEmpty() ? match.captured(1) : match.captured(2);
    // The tool's reasons name its own options; the box names the window's.
    return QStringLiteral("The key refused this setting: ") + in_window_words(why);
}

namespace {

QString value_of(const Rows& rows, QLatin1String key)
{
    for (const Row& row : rows)
        if (row.size() == 2 && row.at(0) == key)
            return row.at(1);
    return {};
}

} // namespace

QString setting_confirmation(Setting setting, const Rows& rows)
{
    const bool new_pin = value_of(rows, QLatin1String("force pin change")) == QLatin1String("yes");
    const QString new_pin_asked = QStringLiteral(
        "The key now asks for a new PIN before it accepts its PIN again: set one with Change PIN.");
    QString text;
    switch (setting) {
    case Setting::AlwaysUv: {
        const QString uv = value_of(rows, QLatin1String("always uv"));
        if (uv == QLatin1String("yes") || uv == QLatin1String("no"))
            text = uv == QLatin1String("yes") ? QStringLiteral("Always-UV is now on.")
                                              : QStringLiteral("Always-UV is now off.");
        break;
    }
    case Setting::MinPinLength: {
        const QString length = value_of(rows, QLatin1String("minimum pin length"));
        if (!length.isEmpty())
            text = QStringLiteral("The minimum PIN length is now %1.").arg(length);
        break;
    }
    case Setting::NewPin:
        return new_pin ? new_pin_asked : QString();
    }
    if (!text.isEmpty() && new_pin)
        text += u' ' + new_pin_asked;
    return text;
}

QString pin_shorter_question(qsizetype pin_length, int minimum)
{
    return QStringLiteral("The PIN you entered has %1 characters, fewer than %2: the key will refuse it until a new "
                          "PIN is set with Change PIN. Raise the minimum PIN length to %2?")
        .arg(pin_length)
        .arg(minimum);
}

} // namespace keyinfo
