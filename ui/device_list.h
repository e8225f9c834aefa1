#pragma once
#include "keyinfo/device_list.h"
#include "tool/run.h"

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace ui {

// The device string for a device number text in the last listing (keyinfo::device_string).
QString get_device_string(const QString& number);

// The device number text of a device string in the last listing, or nullopt.
std::optional<QString> number_of_device(const QString& device);

// Runs the device listing; replaces device_strings (and device_hint) on success and returns the
// labels. Failures, a listing of more than tool::max_listed_rows lines among them, go to
// standard output and return an empty list.
QStringList get_device_list();

// The same in two steps: the listing runs between them.
tool::PendingRun start_device_list();
QStringList finish_device_list(tool::PendingRun run_started);

// The "Error" box for a device number that maps to no device string.
void report_invalid_device(QWidget* parent);

} // namespace ui
