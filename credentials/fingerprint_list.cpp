#include "credentials/fingerprint_list.h"

namespace credentials {

QStringList template_entries(const QString& out)
{
    return out.trimmed().split(u'\n');
}

std::optional<QString> template_id(const QString& entry)
{
    const qsizetype first = entry.indexOf(u':');
    if (first < 0)
        return std::nullopt;
    const qsizetype second = entry.indexOf(u':', first + 1);
    const QString between = second < 0 ? entry.mid(first + 1) : entry.mid(first + 1, second - first - 1);
    const QStringList words = between.simplified().split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return std::nullopt;
    return words.first();
}

QString template_name(const QString& entry)
{
    const qsizetype first = entry.indexOf(u':');
    const qsizetype second = first < 0 ? -1 : entry.indexOf(u':', first + 1);
    const QString name = second < 0 ? QString() : entry.mid(second + 1).trimmed();
    return name == QLatin1String("(null)") ? QString() : name;
}

} // namespace credentials
