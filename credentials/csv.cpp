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

QString spreadsheet_text(const QString& text)
{
    static const QString formula_starts = QStringLiteral("=+-@\t\r");
    if (!text.isEmpty() && formula_starts.contains(text.front()))
        return u'\'' + text;
    return text;
}

QByteArray csv_text(const QList<QStringList>& rows, const QList<qsizetype>& verbatim_columns)
{
    QString text;
    for (const QStringList& row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            const QString& field = row[i];
            text += (i ? QLatin1String(",") : QLatin1String())
                    + csv_field(verbatim_columns.contains(i) ? field : spreadsheet_text(field));
        }
        text += QLatin1String("\r\n");
    }
    return text.toUtf8();
}

} // namespace credentials
