#pragma once
#include <QStringList>

class QWidget;

namespace windows {

// Builds the main window over the program-wide state, with the start-up entries in the combo box
// (the placeholder "No devices found." when the list is empty). Does not show it.
QWidget* build_main_window(const QStringList& labels);

// Start-up: locate the tool, read the device list, build the main window.
QWidget* start_up();
// The same with the tool given: the listing runs while the window is built.
QWidget* start_up(const QString& tool_path);

// "Refresh": empties the combo box and the table, disables two buttons, re-reads the devices.
void refresh_combobox();

void show_about_message();

} // namespace windows
