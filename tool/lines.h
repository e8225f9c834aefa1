#pragma once
#include <QString>
#include <QStringList>

namespace tool {

// Splits at every line boundary: LF, VT, FF, FS, GS, RS, NEL, LS and PS. A break at the very end
// does not start an empty last line.
QStringList split_lines(const QString& text);

// The most lines the device list and the information table take from one run: no key or system
// comes near it, and a flood of lines past it would cost the window gigabytes.
inline constexpr qsizetype max_listed_rows = 1000;

// Whether text splits into more than limit lines, counted without splitting it.
bool more_lines_than(const QString& text, qsizetype limit);

// The failure description of a run whose output had too many lines to be shown.
QString too_many_lines(const QString& program, qsizetype limit);

// Writes text and a line feed to standard output at once (the program's only diagnostics).
void print_line(const QString& text);

} // namespace tool
