#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace windows {

using TableRow = QStringList;  // the cells of one row of the information table

// Whether some row enables each feature button.
bool passkeys_enabled(const QList<TableRow>& rows);
bool fingerprints_enabled(const QList<TableRow>& rows);
bool change_pin_enabled(const QList<TableRow>& rows);

// The key's settings (Key menu): the "options" row lists authnrCfg=true, CTAP 2.1 authenticatorConfig.
bool settings_enabled(const QList<TableRow>& rows);
// Always-UV as the "always uv" row says it, yes or no; nullopt when the key has no such setting.
std::optional<bool> always_uv_state(const QList<TableRow>& rows);

// The rows of the information table as shown now.
QList<TableRow> table_rows();

// A value reads as a decimal integer with optional sign, white space around it ignored.
bool positive_integer(const QString& value);
bool non_negative_integer(const QString& value);

// Each sets its button from the rows of the information table.
void check_passkeys_button_state();
void check_fingerprint_button_state();
void check_changepin_button_state();

} // namespace windows
