#pragma once
#include "terminal/script.h"

#include <QString>
#include <QStringList>

namespace terminal {

struct Handoff {
    bool started = false;
    QString error; // why no window was started
};

// Starts osascript with -e and the script; detached unless wait is asked for, in which case it is
// waited for in a local event loop (the caller keeps input away from its windows meanwhile).
Handoff run_osascript(const QString& script, bool wait);

// Both forms refuse, without starting anything, a command that is not typeable. They hand the
// command to Terminal through osascript where osascript is on the search path, and otherwise run
// the same shell text in the first terminal emulator found there (terminal/emulator.h), in a window
// titled title ("keymoss: set PIN"); with none, the hand-off fails with a text that says what to
// install. Only osascript is waited for: an emulator's window never is, so that the program stays
// usable while it is open. The pause applies to emulators only.
Handoff hand_off_activate(const QStringList& command, const QString& title, bool wait = false,
                          Pause pause = Pause::always);
Handoff hand_off_keep_open(const QStringList& command, const QString& title, bool announce);

} // namespace terminal
