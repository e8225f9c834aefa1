#pragma once
#include <QList>
#include <QString>
#include <QStringList>

namespace keyinfo {

// One row of the key's information: its key and its value, as the information table shows them.
using Row = QStringList;
using Rows = QList<Row>;

// Key/value line rule: a line holding ": " gives key (before the first ": ") and value (the rest).
Rows key_value_rows(const QString& out);

} // namespace keyinfo
