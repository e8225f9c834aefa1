#pragma once
#include "credentials/passkey_report.h"

#include <QList>
#include <QString>

#include "windows/main_window.h"

class QTreeWidget;
class QWidget;

namespace windows {

// Opens a new "Resident Keys / Passkeys" window over the main window with these rows of the key,
// which a line above the table names. The window keeps the key's device string: a later Refresh
// that renumbers the keys does not turn it to another key.
QWidget* show_output_in_new_window(const QList<credentials::PasskeyRow>& rows, const ShownKey& key);

// "delete passkey": with exactly one row selected, closes the window and hands the deletion of
// that credential on the window's key to Terminal; refuses when that key is gone.
void show_selected_value(QWidget* window, QTreeWidget* table, const QString& device);

} // namespace windows
