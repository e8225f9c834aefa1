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

} // namespace windows
