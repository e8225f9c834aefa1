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

// The argument list written as one line for an error box, the word after -w masked.
QString masked_command_line(const QStringList& argv);

// One line describing a failed run: the command and its exit status, or why it did not run.
QString failure_description(const QStringList& argv, bool ran, int exit_status, const QString& error);

// "<prefix>: <failure description>", a line feed, "Output: " and the run's standard error (or why
// there is none), with the word after -w masked wherever the tool repeated it.
QString failure_text(const QString& prefix, const QStringList& argv, const RunResult& run);

} // namespace tool
