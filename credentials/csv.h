#pragma once
// Comma-separated values as RFC 4180 writes them, safe to open in a spreadsheet. Text only; no
// widgets.
#include <QByteArray>
#include <QList>
#include <QStringList>

namespace credentials {

// A text that a spreadsheet would take for a formula (it begins with "=", "+", "-", "@", a tab or
// a carriage return) with a single quote put before it, as OWASP advises against CSV injection.
// Every other text is returned as it is.
QString spreadsheet_text(const QString& text);

// One record per row, fields separated by commas and records ended by CR LF, in UTF-8. A field
// holding a comma, a double quote, CR or LF is put in double quotes, its double quotes doubled.
// Fields go through spreadsheet_text first, except those in the columns listed as verbatim
// (identifiers in an alphabet from which no formula call can be built, which scripts read back).
QByteArray csv_text(const QList<QStringList>& rows, const QList<qsizetype>& verbatim_columns = {});

} // namespace credentials
