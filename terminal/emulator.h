#pragma once
#include <QString>
#include <QStringList>

namespace terminal {

// Where osascript is missing, the window comes from the first of these found on the search path:
// the system's chosen terminal first, xterm, the most widely installed, last.
const QStringList& terminal_emulators();

struct Emulator {
    QString name; // one of terminal_emulators()
    QString path; // empty when none was found
};
Emulator find_emulator();

// The emulator's arguments that open a new window titled title and run `sh -c text` in it (an
// unknown name gets the -T and -e convention).
QStringList emulator_arguments(const QString& emulator, const QString& title, const QString& text);

// Why a hand-off found no window to run in, and what to install.
QString no_emulator_message();

} // namespace terminal
