#pragma once
// Comma-separated values as RFC 4180 writes them. Text only; no widgets.
#include <QByteArray>
#include <QList>
#include <QStringList>

namespace credentials {

// One record per row, fields separated by commas and records ended by CR LF, in UTF-8. A field
// holding a comma, a double quote, CR or LF is put in double quotes, its double quotes doubled.
QByteArray csv_text(const QList<QStringList>& rows);

} // namespace credentials
