#pragma once
#include <QPointer>
#include <QString>

class QListWidget;
class QWidget;

namespace windows {

// One Fingerprints window. Its buttons act on its own list and its own device only; a listing runs
// only while the PIN held was entered for that device.
struct FingerprintsWindow {
    QPointer<QWidget> window;
    QPointer<QListWidget> list;
    QString device; // looked up when the window opened
    QString label;  // the main window's name for that device then ("Device [1] : ...")
};

// "fingerprints": lists the enrolled templates in a new Fingerprints window.
void fingerprints();

// The handlers of a Fingerprints window's buttons.
void open_terminal(const FingerprintsWindow& window);    // "Add"
void delete_selected(const FingerprintsWindow& window);  // "Delete"
void rename_selected(const FingerprintsWindow& window);  // "Rename"
void refresh_terminal(const FingerprintsWindow& window); // "Refresh"

// Reloads the window's list from its device.
void update_fingerprint_list(const FingerprintsWindow& window);

// Raises the window above the others; the message and title are not shown.
void show_message_and_lift(QWidget* window, const QString& message, const QString& title = QStringLiteral("Info"));

} // namespace windows
