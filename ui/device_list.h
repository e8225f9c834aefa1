#pragma once
#include "tool/run.h"

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace ui {

struct DeviceListing {
    QStringList labels;          // "Device [n] : description"
    QStringList device_strings;  // entry n-1 belongs to label n
};

// The first line of what a listing that found no key said on standard error, without the tool's
// name: the tool says there why keys may be missing (hidraw nodes this user may not open).
inline constexpr qsizetype max_hint_length = 500;
QString device_hint(const QString& err);

// Turns the standard output of the tool's device listing into labels and device strings.
DeviceListing parse_device_list(const QString& out);

// The digits of the first "[digits]" in a text, or nullopt.
std::optional<QString> device_number(const QString& text);

// The device string for a device number text; empty when the number maps to none (an empty
// device string reads the same as none to every caller).
QString get_device_string(const QString& number);

// The device number text of a device string now, or nullopt when the list does not hold it.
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
