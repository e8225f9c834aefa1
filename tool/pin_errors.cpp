#include "tool/pin_errors.h"

#include <QRegularExpression>
#include <QStringList>

namespace tool {

bool names_pin_error(const QString& err)
{
    static const QStringList names{QStringLiteral("FIDO_ERR_PIN_INVALID"), QStringLiteral("FIDO_ERR_PIN_AUTH_BLOCKED"),
                                   QStringLiteral("FIDO_ERR_PIN_BLOCKED")};
    for (const QString& name : names)
        if (err.contains(name))
            return true;
    return false;
}

std::optional<int> pin_retries_left(const QString& err)
{
    static const QRegularExpression retries(
        QStringLiteral(R"(FIDO_ERR_PIN_INVALID \(.*PIN retries left: (\d{1,3})\))"));
    const QRegularExpressionMatch match = retries.match(err);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

} // namespace tool
