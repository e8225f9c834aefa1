#pragma once
#include <QString>

class QWidget;

namespace windows {

// "fingerprints": lists the enrolled templates in a new Fingerprints window.
void fingerprints();

// The handlers of a Fingerprints window's buttons. Each gets the device string the window was
// opened for and the window itself; Delete, Rename and Refresh work on the current fingerprint
// list (ui::state().listbox), the list of the newest window.
void open_terminal(const QString& device, QWidget* window);    // "Add"
void delete_selected(const QString& device, QWidget* window);  // "Delete"
void rename_selected(const QString& device, QWidget* window);  // "Rename"
void refresh_terminal(const QString& device, QWidget* window); // "Refresh"

// Reloads the current fingerprint list from the window's device.
void update_fingerprint_list(const QString& device, QWidget* window);

// Raises the window above the others; the message and title are not shown.
void show_message_and_lift(QWidget* window, const QString& message, const QString& title = QStringLiteral("Info"));

} // namespace windows
