#include "keyinfo/device_list.h"

#include "tool/lines.h"

#include <QRegularExpression>

namespace keyinfo {

QString device_hint(const QString& err)
{
    QString hint = tool::split_lines(err.trimmed()).value(0).left(max_hint_length);
    if (hint.startsWith(QLatin1String("fido2-korvex: ")))
        hint.remove(0, 14);
    if (!hint.isEmpty())
        hint[0] = hint.at(0).toUpper();
    return hint;
}

DeviceListing parse_device_list(const QString& out)
{
    static const QRegularExpression description_re(QStringLiteral("\\(([^)]+)\\)"));
    static const QRegularExpression space_re(QStringLiteral("\\s+"));
    DeviceListing listing;
    const QStringList lines = out.trimmed().split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty() || !line.contains(QLatin1Char(':')))
            continue;
        QString device;
        QString description;
        if (line.contains(QLatin1String("pcsc://slot0:"))) {
            device = description = QStringLiteral("pcsc://slot0");
        } else {
            device = line.trimmed().split(space_re).first();
            if (device.endsWith(QLatin1Char(':')))
                device.chop(1);
            const auto match = description_re.match(line);
            description = match.hasMatch() ? match.captured(1) : device;
        }
        listing.device_strings << device;
        listing.labels << QStringLiteral("Device [%1] : %2").arg(listing.labels.size() + 1).arg(description);
    }
    return listing;
}

std::optional<QString> device_number(const QString& text)
{
    static const QRegularExpression number_re(QStringLiteral("\\[([0-9]+)\\]"));
    const auto match = number_re.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

QString device_string(const QStringList& device_strings, const QString& number)
{
    bool ok = false;
    const qlonglong n = number.toLongLong(&ok, 10);
    if (!ok || n - 1 < 0 || n - 1 >= device_strings.size())
        return {};
    return device_strings.at(n - 1);
}

std::optional<QString> number_of_device(const QStringList& device_strings, const QString& device)
{
    const qsizetype at = device_strings.indexOf(device);
    if (device.isEmpty() || at < 0)
        return std::nullopt;
    return QString::number(at + 1);
}

} // namespace keyinfo
