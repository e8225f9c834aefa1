#pragma once
#include <QString>
#include <QStringList>
#include <optional>

#include "tool/run.h"

namespace tool {

// The argument list of one run: tool, options, then -w and the PIN when the PIN option rule
// lets one through, then the device string.
QStringList command(const QString& tool, const QStringList& options,
                    const std::optional<QString>& pin, const QString& device);

// A PIN travels only when set, not empty and not exactly "0000".
bool pin_applies(const std::optional<QString>& pin);

// The argument list written as one line for an error box, the PIN masked.
QString masked_command_line(const QStringList& argv);

// One line describing a failed run: the command and its exit status (a negative status: the
// signal that ended it), or why it did not run.
QString failure_description(const QStringList& argv, bool ran, int exit_status, const QString& error);

// The run's standard error for an error box, or why there is none; withheld as a whole when it
// repeats the PIN of argv.
QString shown_output(const QStringList& argv, const RunResult& run);

// "<prefix>: <failure description>", a line feed, "Output: " and shown_output().
QString failure_text(const QString& prefix, const QStringList& argv, const RunResult& run);

} // namespace tool
