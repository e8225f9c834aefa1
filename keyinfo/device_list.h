#pragma once
#include <QString>
#include <QStringList>
#include <optional>

namespace keyinfo {

struct DeviceListing {
    QStringList labels;         // "Device [n] : description"
    QStringList device_strings; // entry n-1 belongs to label n
};

// The first line of what a listing that found no key said on standard error, without the tool's
// name: the tool says there why keys may be missing (hidraw nodes this user may not open).
inline constexpr qsizetype max_hint_length = 500;
QString device_hint(const QString& err);

// Turns the standard output of the tool's device listing into labels and device strings.
DeviceListing parse_device_list(const QString& out);

// The digits of the first "[digits]" in a text, or nullopt.
std::optional<QString> device_number(const QString& text);

// The device string of device_strings that a device number text names; empty when it names none
// (an empty device string reads the same as none to every caller).
QString device_string(const QStringList& device_strings, const QString& number);

// The device number text of device in device_strings, or nullopt when they do not hold it.
std::optional<QString> number_of_device(const QStringList& device_strings, const QString& device);

} // namespace keyinfo
