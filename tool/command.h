#pragma once
#include <QString>
#include <QStringView>
#include <QStringList>
#include <optional>

#include "tool/run.h"

namespace tool {

// The argument list of one run: tool, options, then --pin-stdin when the PIN option rule lets
// the PIN through, then the device string. The PIN itself never stands in an argument list.
QStringList command(const QString& tool, const QStringList& options, const std::optional<QStringView>& pin,
                    const QString& device);

// A PIN travels only when set, not empty and not exactly "0000".
bool pin_applies(const std::optional<QStringView>& pin);

// The argument list written as one line for an error box, the PIN of a "-w PIN" masked.
QString masked_command_line(const QStringList& argv);

// One line describing a failed run: the command and its exit status (a negative status: the
// signal that ended it), or why it did not run.
QString failure_description(const QStringList& argv, bool ran, int exit_status, const QString& error);

// The run's standard error for an error box, or why there is none; withheld as a whole when it
// repeats the PIN the run was given (on its input, or after a -w in argv).
QString shown_output(const QStringList& argv, const RunResult& run,
                     const std::optional<QStringView>& pin = std::nullopt);
// The same, once it is known whether the standard error repeats the PIN (see repeats_pin).
QString shown_output(const QStringList& argv, const RunResult& run, bool repeats_pin);
// Whether the run's standard error holds pin, which then is not shown.
bool repeats_pin(const RunResult& run, const std::optional<QStringView>& pin);

// "<prefix>: <failure description>", a line feed, "Output: " and shown_output().
QString failure_text(const QString& prefix, const QStringList& argv, const RunResult& run,
                     const std::optional<QStringView>& pin = std::nullopt);
QString failure_text(const QString& prefix, const QStringList& argv, const RunResult& run, bool repeats_pin);

} // namespace tool
