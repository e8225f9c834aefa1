#pragma once
#include <QString>

namespace installer {

// A script written to a new file in the temporary directory: its path, or why there is none
// (the step that failed and the reason, one line).
struct ScriptFile {
    QString path;
    QString error;
};

// Writes the text to a new temporary file ending in ".sh", mode 0755, and closes it; the file is
// kept after the program ends, for the terminal to run.
ScriptFile write_installer_script(const QString& text);

} // namespace installer
