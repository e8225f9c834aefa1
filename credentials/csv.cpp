#include "credentials/csv.h"

namespace credentials {

namespace {

QString csv_field(QString field)
{
    if (!field.contains(u',') && !field.contains(u'"') && !field.contains(u'\r') && !field.contains(u'\n'))
        return field;
    field.replace(u'"', QLatin1String("\"\""));
    return u'"' + field + u'"';
}

} // namespace

QByteArray csv_text(const QList<QStringList>& rows)
{
    QString text;
    for (const QStringList& row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i)
            text += (i ? QLatin1String(",") : QLatin1String()) + csv_field(row[i]);
        text += QLatin1String("\r\n");
    }
    return text.toUtf8();
}

} // namespace credentials
