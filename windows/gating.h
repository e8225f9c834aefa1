#pragma once
#include <QList>
#include <QString>
#include <QStringList>

namespace windows {

using TableRow = QStringList;  // the cells of one row of the information table

// Whether some row enables each feature button.
bool passkeys_enabled(const QList<TableRow>& rows);
bool fingerprints_enabled(const QList<TableRow>& rows);
bool change_pin_enabled(const QList<TableRow>& rows);

// A value reads as a decimal integer with optional sign, white space around it ignored.
bool positive_integer(const QString& value);
bool non_negative_integer(const QString& value);

// Each sets its button from the rows of the information table.
void check_passkeys_button_state();
void check_fingerprint_button_state();
void check_changepin_button_state();

} // namespace windows
