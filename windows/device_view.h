#pragma once
#include <QList>
#include <QString>
#include <QStringList>

namespace windows {

// The combo box's choice of an entry: PIN prompt, then the information table and button gating.
void on_device_selected();

// The masked PIN prompt; its answer (none when cancelled) goes to PIN.
void set_pin();

// Refills the information table for the device with this number.
void execute_info_command(const QString& number);
// The same, then the gating of the three feature buttons: what choosing the device ends with.
void show_device(const QString& number);

// Key/value line rule: a line holding ": " gives key (before the first ": ") and value (the rest).
QList<QStringList> key_value_rows(const QString& out);

// What the storage run's standard error asks for, by the first error name found in it.
// InfoOnly: the storage counters cannot be read now, the information step still runs. Inform:
// an information box (not an error box) titled "PIN Code", then stop.
enum class StorageVerdict { Go, Stop, SetPin, InfoOnly, Inform };
struct StorageMessage {
    QString text;
    StorageVerdict verdict;
};
// Every message to show, in order; the last one's verdict decides (Go when none matched). A
// message that names a command names it for the device with this number.
QList<StorageMessage> storage_messages(const QString& err, const QString& number);

} // namespace windows
