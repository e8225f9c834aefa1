#pragma once
#include <QString>

class QWidget;

namespace windows {

// Keys come and go. When the set of hidraw nodes in dir changes (Linux: inotify on /dev through
// QFileSystemWatcher; no udev needed, which containers lack) or, on macOS, IOKit reports a HID
// device matched or removed, the device list is read again as Refresh reads it, once the changes
// have settled for a second (a key that re-enumerates is one change) and once no handler, prompt
// or box is on. The watch lives as long as root.
void watch_keys(QWidget* root, const QString& dir = QStringLiteral("/dev"));

// The device list read again after keys came or went: the key whose information is shown stays
// chosen while its device string is listed (its PIN held, its table kept); when it is gone its
// table is emptied, the buttons disabled, its PIN dropped and the line under the device list says
// it was removed, as do its Passkeys and Fingerprints windows. Nothing is chosen or asked for by
// itself.
void read_devices_again();

} // namespace windows
