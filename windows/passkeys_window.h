#pragma once
#include <QString>

class QTreeWidget;
class QWidget;

namespace windows {

// Opens a new "Resident Keys / Passkeys" window over the main window with the report's rows. It
// keeps the device number, not the device string, and looks the device up again at deletion.
QWidget* show_output_in_new_window(const QString& report, const QString& device_digit);

// "delete passkey": with exactly one row selected, closes the window and hands the deletion of
// that credential to Terminal.
void show_selected_value(QWidget* window, QTreeWidget* table, const QString& device_digit);

} // namespace windows
