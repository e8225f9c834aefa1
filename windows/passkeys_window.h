#pragma once
#include "credentials/passkey_report.h"

#include <QList>
#include <QString>

class QTreeWidget;
class QWidget;

namespace windows {

// Opens a new "Resident Keys / Passkeys" window over the main window with these rows. It keeps the
// device number, not the device string, and looks the device up again at deletion.
QWidget* show_output_in_new_window(const QList<credentials::PasskeyRow>& rows, const QString& device_digit);

// "delete passkey": with exactly one row selected, closes the window and hands the deletion of
// that credential to Terminal.
void show_selected_value(QWidget* window, QTreeWidget* table, const QString& device_digit);

} // namespace windows
