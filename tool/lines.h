#pragma once
#include <QString>
#include <QStringList>

namespace tool {

// Splits at every line boundary: LF, VT, FF, FS, GS, RS, NEL, LS and PS. A break at the very end
// does not start an empty last line.
QStringList split_lines(const QString& text);

// Writes text and a line feed to standard output at once (the program's only diagnostics).
void print_line(const QString& text);

} // namespace tool
