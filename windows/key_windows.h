#pragma once
#include <QString>

class QLabel;
class QWidget;

namespace windows {

// Windows that belong to one key (passkeys, Fingerprints): each keeps its key's device string,
// names the key in a label of its own, and once the key is gone says so there and refuses its
// actions with the same words.
void belongs_to_key(QWidget* window, QLabel* label, const QString& device, const QString& key_label);

// The words for a key that was pulled out (or is no longer listed).
QString removed_message(const QString& key_label);

// Every window of the key behind device is told that the key was removed.
void key_removed(const QString& device);

// Whether the window's key is gone (removed, or its device string no longer listed); when it is,
// the error box says so over the window and the window's label says the same.
bool refused_for_removed_key(QWidget* window);

} // namespace windows
